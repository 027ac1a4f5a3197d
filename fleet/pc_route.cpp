// fleet/pc_route.cpp: the PC address that reaches a device, in the dotted
// form the fleet's records hold, through the same lookup the upgrader's
// address screen makes (common/route_lookup).
#include "fleet/pc_route.h"

#include <cstdint>
#include <cstdio>

#include "common/ipv4.h"
#include "common/route_lookup.h"

namespace fleet {

std::string pc_address_toward(const std::string &device)
{
    uint32_t address = 0;
    if (!parse_ipv4(device, address))
        return "";
    uint32_t local = local_address_toward(address);
    if (local == 0)
        return "";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", local >> 24, (local >> 16) & 0xFF,
                  (local >> 8) & 0xFF, local & 0xFF);
    return text;
}

}  // namespace fleet
