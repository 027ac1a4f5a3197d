// fleet/linux/neighbour_table.h: the kernel's IPv4 neighbour table as discover
// sees it: how full it is against its hard limit, and which addresses it
// has resolved. Every connection to an address on a directly attached
// network takes an entry there until the kernel drops it again, and the
// table is shared by the whole machine: a sweep that fills it breaks the
// traffic of everything else on the PC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fleet/linux/netlink_socket.h"

namespace fleet {

struct NeighbourTable {
    long entries = -1;     // in use now, all namespaces of the machine together
    long hard_limit = -1;  // gc_thresh3: past it the kernel refuses new entries
};

// Reads the IPv4 table's size and limit; false when the kernel does not say.
bool read_neighbour_table(NetlinkSocket &netlink, NeighbourTable &table);

// The most entries discover lets the table hold while it sweeps: well
// under half of the hard limit, where the kernel's own clean-up starts.
long neighbour_ceiling(long hard_limit);

// How many more entries may be taken now (0 when the table is at or over
// the ceiling).
std::size_t neighbour_room(const NeighbourTable &table);

// The addresses (host byte order, ascending) that this namespace's table
// holds with a link address: they answered their neighbour request.
bool resolved_neighbours(NetlinkSocket &netlink, std::vector<std::uint32_t> &addresses);

}  // namespace fleet
