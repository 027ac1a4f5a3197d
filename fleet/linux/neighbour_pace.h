// fleet/linux/neighbour_pace.h: the TCP pass's pace where each connection first
// makes the kernel ask the neighbour (an attached network without the
// neighbour pass): connections start at most `rate` a second and only
// while the neighbour table has room (neighbour_table.h), and one whose
// neighbour answered late in its limit is given the limit once more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fleet/linux/netlink_socket.h"
#include "fleet/tcp_sweep.h"

namespace fleet {

class NeighbourPace {
public:
    explicit NeighbourPace(int rate);

    // Whether one more connection may start now; true counts it started.
    // The table is read again only now and then.
    bool may_start(SweepClock::time_point now);
    // Whether the neighbour of `address` has answered, as the table said at
    // `now` (read once for each moment asked).
    bool resolved(std::uint32_t address, SweepClock::time_point now);

private:
    NetlinkSocket netlink_;
    int rate_;
    SweepClock::time_point start_, read_at_{}, resolved_at_{};
    std::size_t room_ = 0, started_ = 0;
    std::vector<std::uint32_t> resolved_;
};

// `sweep` paced so by `pace`, which must outlive the sweep.
void pace_by_neighbour_table(TcpSweep &sweep, NeighbourPace &pace);

}  // namespace fleet
