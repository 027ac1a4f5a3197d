// fleet/address_range.h: the ranges discover looks through: IPv4
// networks in CIDR form (10.1.0.0/24) or single addresses, read strictly
// and bounded, so that no address outside what the person typed is tried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// The most addresses one discover tries, over all its ranges: a /16, on a
// network attached to the PC, where the neighbour pass asks each address
// first. Those tried on port 80 one by one have a lower limit
// (kMostPortAddresses, address_sweep.h).
constexpr std::size_t kMostDiscoverAddresses = 65536;

// The dotted text of an address in host byte order.
std::string ipv4_text(std::uint32_t address);

// Adds the addresses of `range` to `out` in order, without those already
// there. A network of 4 addresses or more leaves out its first (the network)
// and its last (the broadcast). False with `why` for a text that is not a
// range, host bits set after the prefix, addresses no device can have
// (0.x.x.x, multicast, reserved), or more than kMostDiscoverAddresses in all.
bool add_range(std::string_view range, std::vector<std::uint32_t> &out, std::string &why);

}  // namespace fleet
