// tests/fleet/test_neighbour_table.cpp: the room the sweep leaves in the
// machine's neighbour table (fleet/linux/neighbour_table).
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "fleet/linux/neighbour_table.h"

namespace {

// The sweep keeps the machine's neighbour table under 7/16 of its hard
// limit, whatever the rest of the machine holds.
TEST(NeighbourTable, TheRoomLeftStaysUnderHalfTheHardLimit)
{
    struct Case {
        long entries, hard_limit;
        std::size_t room;
    };
    const Case kCases[] = {
        {0, 1024, 448},   // the default limit: 448 at most
        {21, 1024, 427},  // the LAN's live hosts already there
        {447, 1024, 1},   // one below the ceiling
        {448, 1024, 0},   // at it
        {828, 1024, 0},   // past half (what the plain TCP pass reached)
        {0, 8192, 3584},  // a machine with a larger table
        {0, 16, 7},       // a tiny one
        {-1, 1024, 448},  // entries not known: the limit alone
        {0, -1, 0},       // no limit known: no room
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.entries) + " of " + std::to_string(c.hard_limit));
        fleet::NeighbourTable table{c.entries, c.hard_limit};
        EXPECT_EQ(fleet::neighbour_room(table), c.room);
        if (c.hard_limit > 0) {
            EXPECT_LT(fleet::neighbour_ceiling(c.hard_limit) * 2, c.hard_limit);
        }
    }
}

}  // namespace
