// fleet/linux/neighbour_pace.cpp: the neighbour table's room and the pace,
// read over netlink as the TCP pass goes.
#include "fleet/linux/neighbour_pace.h"

#include <algorithm>

#include "fleet/linux/neighbour_table.h"

namespace fleet {

namespace {

// How often the neighbour table's size is read again while it is full.
constexpr auto kTableReading = std::chrono::milliseconds(25);
// When the table knows nothing: no more at once than the plain pass.
constexpr std::size_t kUnknownTableRoom = 64;

}  // namespace

NeighbourPace::NeighbourPace(int rate) : rate_(std::max(1, rate)), start_(SweepClock::now()) {}

bool NeighbourPace::may_start(SweepClock::time_point now)
{
    // Once a moment at most: the connections just started take their
    // entries only as they go out.
    if (now != read_at_ && (now - read_at_ >= kTableReading || room_ == 0)) {
        NeighbourTable table;
        room_ = read_neighbour_table(netlink_, table) ? neighbour_room(table) : kUnknownTableRoom;
        read_at_ = now;
    }
    double elapsed = std::chrono::duration<double>(now - start_).count();
    auto paced = static_cast<std::size_t>(elapsed * rate_) + 1;
    if (room_ == 0 || paced <= started_)
        return false;
    ++started_;
    --room_;
    return true;
}

bool NeighbourPace::resolved(std::uint32_t address, SweepClock::time_point now)
{
    if (resolved_at_ != now) {
        resolved_.clear();
        resolved_neighbours(netlink_, resolved_);
        resolved_at_ = now;
    }
    return std::binary_search(resolved_.begin(), resolved_.end(), address);
}

void pace_by_neighbour_table(TcpSweep &sweep, NeighbourPace &pace)
{
    sweep.may_start = [&pace](SweepClock::time_point now) { return pace.may_start(now); };
    sweep.extend = [&pace](std::uint32_t address, SweepClock::time_point now) {
        return pace.resolved(address, now);
    };
}

}  // namespace fleet
