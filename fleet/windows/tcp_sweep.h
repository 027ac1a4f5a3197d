// fleet/windows/tcp_sweep.h: discover's TCP pass on Windows: a connection to
// port 80 of each address, a number at once, each given up after a time
// limit. Nothing is sent on a connection: it is closed once it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace fleet {

struct PortSweep {
    int at_once = 64;     // at most FD_SETSIZE (1024)
    int limit_ms = 1000;  // for each connection
    unsigned short port = 80;
};

// Tries every address of `addresses` (host byte order) and returns, in the
// same order, whether it took the connection. `progress` (may be empty) is
// called with how many are done and how many answered, after each ends.
// `stopped` tells whether a stop request (stop_requests.h) ended it early.
std::vector<bool> sweep_port(const std::vector<std::uint32_t> &addresses, const PortSweep &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             bool &stopped);

}  // namespace fleet
