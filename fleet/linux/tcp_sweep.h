// fleet/linux/tcp_sweep.h: discover's TCP pass: a connection to port 80 of each
// address, a number at once, each given up after a time limit. Nothing is
// sent on a connection: it is closed once it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/device_contract.h"

namespace fleet {

struct SweepSettings {
    int at_once = 64;
    int limit_ms = 1000;                // for each connection
    unsigned short port = kDevicePort;  // the device's web server
    // Readable when the person stops the run (Ctrl-C): no further connect
    // is started and those running are given up. -1: none.
    int stop_fd = -1;
    // For addresses on an attached network when the neighbour pass cannot
    // run: each connection first makes the kernel ask the neighbour, and
    // takes an entry of the neighbour table for seconds. Connections then
    // start at most `rate` a second, only while the table has room
    // (neighbour_table.h), and one whose neighbour answered in time is
    // given its limit once more for the connection itself.
    bool neighbour_paced = false;
    int rate = 2000;
};

// Tries every address of `addresses` (host byte order) and returns, in the
// same order, whether it took the connection. `progress` (may be empty) is
// called with how many are done and how many answered, after each ends.
// `stopped` tells whether the stop descriptor ended it early.
std::vector<bool> sweep_port(const std::vector<std::uint32_t> &addresses,
                             const SweepSettings &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             bool &stopped);

}  // namespace fleet
