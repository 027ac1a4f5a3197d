// app/route_lookup.h: which of this PC's addresses reaches the device, as
// the system's routing says, and the address the address screen offers
// in place of the one picked.
#pragma once

#include <cstdint>

// The PC's IPv4 address (host byte order) that the system would send from
// to port 80 of `device` (host byte order); 0 when it cannot tell (no
// route, no socket). Nothing is sent: a UDP socket is connected, asked its
// own name and closed.
uint32_t local_address_toward(uint32_t device);

// The entry of `listed` (`count` addresses, ending early at the first 0)
// to offer in place of `selected`: the index of `toward` when it is listed
// and is not `selected`; -1 when there is nothing to offer (`toward` is 0,
// unlisted, or already the one selected).
int offered_local_address(const uint32_t *listed, int count, uint32_t selected, uint32_t toward);
