// fleet/linux/neighbour_pass.h: discover's neighbour pass on one attached link:
// an ARP request to each address, paced, and a second one to those still
// silent half-way through their wait or later (new addresses go first
// until a second request has waited twice the limit); the addresses that
// answer are the live hosts, and only those are then tried on port 80. It needs a packet
// socket (opened with CAP_NET_RAW: root's, or the package's grant to
// nuv-fleet); without one the caller falls back to the TCP pass paced by
// the neighbour table. The kernel's neighbour
// table is not touched: the PC's kernel keeps no entry for answers it did
// not ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "fleet/linux/address_path.h"

namespace fleet {

struct NeighbourSettings {
    int rate = 2000;  // requests a second on the link, second requests included
    // An address silent this long after its first request, and half of it
    // after its second, is empty.
    int limit_ms = 1000;
    // Readable when the person stops the run (Ctrl-C); -1: none.
    int stop_fd = -1;
    // A packet socket opened earlier (packet_socket.h), bound here to the
    // link and left open; -1: the pass opens one of its own, which needs
    // CAP_NET_RAW now.
    int socket = -1;
};

enum class NeighbourPass {
    done,
    not_permitted,  // no packet socket for this process (no CAP_NET_RAW)
    failed,         // the link cannot be used so (gone, down)
};

// Asks each of `addresses` (host byte order, all on `link`); `answered`
// gets, in the same order, whether it answered. An address is settled
// when it answers or when its waits have run out; an answer that comes
// later, while the pass still runs, still counts. `progress` (may be empty)
// is called with how many addresses are settled (answered, or silent for
// the whole limit) and how many answered. `stopped` tells whether the
// stop descriptor ended it early.
NeighbourPass ask_neighbours(const AttachedLink &link, const std::vector<std::uint32_t> &addresses,
                             const NeighbourSettings &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             std::vector<bool> &answered, bool &stopped);

}  // namespace fleet
