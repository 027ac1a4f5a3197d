// fleet/pc_route.h: the PC address the system would reach a device
// from, as the upgrader asks it on its address screen.
#pragma once

#include <string>

namespace fleet {

// The PC's IPv4 address, dotted, that the system's routing would send
// from to the web port of `device` (dotted IPv4); "" when it cannot tell,
// or when `device` is not dotted IPv4. A UDP socket is connected, asked
// its name and closed: nothing is sent.
std::string pc_address_toward(const std::string &device);

}  // namespace fleet
