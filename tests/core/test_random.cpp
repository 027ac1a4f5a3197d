// tests/core/test_random.cpp: the random source (core/random): the
// generator's sequence from known seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/random.h"

namespace {

struct Sequence {
    uint32_t seed;
    std::array<int, 5> first;
};

class RandomSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(RandomSequence, FirstFiveDraws)
{
    seed_random(GetParam().seed);
    for (int expected : GetParam().first)
        EXPECT_EQ(next_random(), expected);
}

INSTANTIATE_TEST_SUITE_P(KnownSeeds, RandomSequence,
                         ::testing::Values(
                             // The widely published sequence of this recurrence.
                             Sequence{1, {41, 18467, 6334, 26500, 19169}},
                             Sequence{0, {38, 7719, 21238, 2437, 8855}},
                             // The multiply wraps modulo 2^32 from the first draw.
                             Sequence{0xFFFFFFFFu, {35, 29739, 3374, 11141, 31308}},
                             Sequence{0xFFFFFFF0u, {32754, 32353, 30323, 10640, 7662}},
                             // Its first state has bit 31 set: only bits 16 to 30 are a result, so
                             // the sequence is seed 0's.
                             Sequence{0x80000000u, {38, 7719, 21238, 2437, 8855}}));

TEST(Random, SeedRestartsTheSequence)
{
    seed_random(12345);
    int first = next_random();
    next_random();
    seed_random(12345);
    EXPECT_EQ(next_random(), first);
}

TEST(Random, ResultsStayWithin15Bits)
{
    seed_random(0xDEADBEEFu);
    int highest = 0;
    for (int i = 0; i < 100000; ++i) {
        int value = next_random();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
        highest = std::max(highest, value);
    }
    // Bit 14 is part of the result, not masked off with bit 15.
    EXPECT_GT(highest, 16383);
}

}  // namespace
