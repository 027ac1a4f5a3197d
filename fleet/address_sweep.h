// fleet/address_sweep.h: discover's sweep over its addresses, in passes,
// per system. On Linux (fleet/linux/address_sweep.cpp) on each attached
// network the neighbours are asked first (ARP) and only those that answer
// are tried on port 80; addresses behind a router are tried on port 80
// directly; without the privilege of the neighbour pass, an attached
// network gets the TCP pass paced by the neighbour table. On Windows
// (fleet/windows/address_sweep.cpp) every address is tried on port 80.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fleet {

// The most addresses one discover tries on port 80 one by one: those
// behind a router, and those of an attached network without the neighbour
// pass (no packet socket). Each takes a connection for up to --sweep-limit,
// and an attached one an entry of the neighbour table: past this, a sweep
// runs for many minutes.
constexpr std::size_t kMostPortAddresses = 4096;

// False with `why` (how many, where, which limit) when more of
// `addresses` than kMostPortAddresses would be tried on port 80 one by one.
bool check_sweep_size(const std::vector<std::uint32_t> &addresses, std::string &why);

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
// with `tried == total` at its end. `stopped`: a stop request
// (stop_requests.h) ended it early; the request is left to be taken.
std::vector<bool> sweep_addresses(const std::vector<std::uint32_t> &addresses,
                                  const SweepLimits &limits,
                                  const std::function<void(const PassProgress &)> &report,
                                  bool &stopped);

}  // namespace fleet
