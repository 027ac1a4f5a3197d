// tests/fleet/test_device_record.cpp: what a device's record tells a script
// (fleet/device_record): the outcomes that end well and those that do not.
#include <utility>

#include <gtest/gtest.h>

#include "fleet/device_record.h"

namespace fleet {
namespace {

// What a script is told: a device left alone as it should be ended well; one
// that failed, was cancelled, or was stopped after or before its delivery
// did not.
TEST(ExitStatus, EachOutcomeEndsWellOrNot)
{
    const std::pair<Outcome, bool> cases[] = {
        {Outcome::upgraded, true},   {Outcome::current, true},    {Outcome::skipped, true},
        {Outcome::read, true},       {Outcome::failed, false},    {Outcome::unconfirmed, false},
        {Outcome::cancelled, false}, {Outcome::delivered, false}, {Outcome::not_started, false},
        {Outcome::none, false},
    };
    for (auto [outcome, well] : cases) {
        DeviceRecord r;
        r.outcome = outcome;
        EXPECT_EQ(ended_well(r), well) << outcome_name(outcome);
    }
}

}  // namespace
}  // namespace fleet
