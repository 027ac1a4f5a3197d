// tests/fleet/test_fleet_lists.cpp: the device lists whole runs of
// nuv-fleet are given: what is no list refused at once, and a list read
// from standard input.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_lan.h"

namespace {

using namespace fleettest;

// ---- lists -----------------------------------------------------------------

struct ListCase {
    const char *label;
    const char *list;   // the argument
    const char *input;  // standard input
    const char *message;
};

class FleetList : public ::testing::TestWithParam<ListCase> {};

// What is not a list of devices is refused at once, with exit status 2.
TEST_P(FleetList, WhatIsNoListIsRefusedAtOnce)
{
    const ListCase &c = GetParam();
    std::string dir = work_dir(std::string("list_") + c.label);
    std::string fifo = dir + "/fifo";
    mkfifo(fifo.c_str(), 0600);
    write_file(dir + "/big.txt", std::string(2 << 20, '#'));
    auto fill = [&](const char *t) { return fill_in(t, "DIR", dir); };
    auto started = Clock::now();
    FleetRun run({"upgrade", fill(c.list), "--program", NUV_UPGRADE}, address(174, 1), dir,
                 fill(c.input));
    ASSERT_EQ(run.wait(10), 2) << run.err();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 1.0 * kSlow);
    EXPECT_NE(run.err().find(fill(c.message)), std::string::npos) << run.err();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FleetList,
    ::testing::Values(
        ListCase{"dev_zero", "/dev/zero", "/dev/null", "/dev/zero: is not a regular file"},
        ListCase{"fifo", "DIR/fifo", "/dev/null", "DIR/fifo: is not a regular file"},
        ListCase{"two_mib", "DIR/big.txt", "/dev/null", "DIR/big.txt: is longer than 1 MiB"},
        ListCase{"input_endless", "-", "/dev/zero", "standard input: is longer than 1 MiB"},
        ListCase{"input_empty", "-", "/dev/null", "standard input: no devices in the list"}),
    [](const ::testing::TestParamInfo<ListCase> &info) { return info.param.label; });

// "-" reads the list from standard input.
TEST(Fleet, TheListComesFromStandardInput)
{
    const int net = 187;
    std::string dir = work_dir("list_input");
    Fleet f = start_devices(phones(2), net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"inventory", "-", "--program", NUV_UPGRADE, "--report", dir + "/report.json"},
                 address(net, 1), dir, dir + "/devices.txt");
    ASSERT_EQ(run.wait(30.0 * kSlow), 0) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    EXPECT_EQ(report.items[1]["address"].text, address(net, 3));
    EXPECT_EQ(report.items[1]["outcome"].text, "read");
}

}  // namespace
