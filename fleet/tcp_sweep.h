// fleet/tcp_sweep.h: discover's TCP pass, one loop for every system: a
// connection to the device's web port of each address, a window of them at
// a time, each ended when it is made, refused or out of time. Nothing is
// sent on a connection: it is closed once it is made. The calls on the
// system's sockets are each side's (fleet/linux/tcp_connect.cpp,
// fleet/windows/tcp_connect.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/device_contract.h"

namespace fleet {

using SweepClock = std::chrono::steady_clock;

struct TcpSweep {
    int at_once = 64;
    int limit_ms = 1000;                // for each connection
    unsigned short port = kDevicePort;  // the device's web server
    // Where connections first make the kernel ask the neighbour (the Linux
    // side without the neighbour pass), its pace by the neighbour table;
    // both empty elsewhere. `may_start`: whether one more may start now
    // (true counts it started); while set, the loop looks again at least
    // every kLookAgain. `extend`: whether a connection to `address` that
    // ran out of time at `now` gets its limit once more (its neighbour
    // answered late); asked at most once per connection.
    std::function<bool(SweepClock::time_point now)> may_start;
    std::function<bool(std::uint32_t address, SweepClock::time_point now)> extend;
};

// The longest one wait lasts while the pace may allow more or nothing runs.
constexpr auto kLookAgain = std::chrono::milliseconds(25);

// Tries every address of `addresses` (host byte order) and returns, in the
// same order, whether it took the connection. `progress` (may be empty) is
// called with how many are done and how many answered, after each ends.
// `stopped`: a stop request (stop_requests.h) ended it early; no further
// connection was started and those running were given up.
std::vector<bool> sweep_port(const std::vector<std::uint32_t> &addresses, const TcpSweep &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             bool &stopped);

// ---- each system's calls ----------------------------------------------------

// One connection being made, as the system holds it (a descriptor, a
// socket handle).
using Connection = std::uintptr_t;
constexpr Connection kNoConnection = ~Connection{0};

enum class Ending { running, made, failed };

// The most connections one sweep holds at once on this system.
std::size_t most_connections();

// Starts a connection to `address` (host byte order) on `port` without
// waiting for it; kNoConnection when it ended at once, `made` saying
// whether it was made.
Connection start_connection(std::uint32_t address, unsigned short port, bool &made);

// Waits until a connection of `running` ends, the person stops the run, or
// `until`, whichever is first; `endings` gets, in the same order, how each
// stands. True when the person stopped the run (stop_requests.h).
bool wait_connections(const std::vector<Connection> &running, SweepClock::time_point until,
                      std::vector<Ending> &endings);

void close_connection(Connection connection);

}  // namespace fleet
