// fleet/address_sweep.h: discover's sweep over its addresses, in passes:
// on each attached network the neighbours are asked first (ARP) and only
// those that answer are tried on port 80; addresses behind a router are
// tried on port 80 directly. Without the privilege of the neighbour pass,
// an attached network gets the TCP pass paced by the neighbour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fleet {

// The sweep's limits (--sweep-rate, --sweep-parallel, --sweep-limit).
struct SweepLimits {
    int rate = 2000;      // neighbour requests a second on an attached network
    int at_once = 64;     // port 80 connections at once (the table-paced pass: its room)
    int limit_ms = 1000;  // an address silent this long is taken as empty
};

// What a pass has done so far: its name ("neighbours on eth0", "port 80"),
// addresses tried of its total, and found.
struct PassProgress {
    std::string pass;
    std::size_t tried = 0, total = 0, found = 0;
};

// Whether each address (host byte order, same order) took a connection
// on port 80. `report` (may be empty) is called as each pass goes on, and
// with `tried == total` at its end. `stopped`: the stop descriptor (-1:
// none) ended it early.
std::vector<bool> sweep_addresses(const std::vector<std::uint32_t> &addresses,
                                  const SweepLimits &limits, int stop_fd,
                                  const std::function<void(const PassProgress &)> &report,
                                  bool &stopped);

}  // namespace fleet
