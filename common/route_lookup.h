// common/route_lookup.h: which of this PC's addresses reaches a device, as
// the system's routing says: the upgrader's address screen and nuv-fleet
// ask it before they tell a device where to fetch its firmware from.
#pragma once

#include <cstdint>

// The PC's IPv4 address (host byte order) that the system would send from
// to the web port of `device` (host byte order); 0 when it cannot tell (no
// route, no socket). Nothing is sent: a UDP socket is connected, asked its
// own name and closed.
uint32_t local_address_toward(uint32_t device);
