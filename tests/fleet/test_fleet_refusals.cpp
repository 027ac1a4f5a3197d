// tests/fleet/test_fleet_refusals.cpp: whole runs of nuv-fleet that refuse
// to start, or a discover cut before it found anything: the earlier report
// and list are left as they were, no file is added, no device is asked.
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_lan.h"

namespace {

using namespace fleettest;

// ---- a refused start touches no file ----------------------------------------

// An earlier report of five upgraded devices, as nuv-fleet writes it.
std::string earlier_report(int net)
{
    std::string out = "[";
    for (int host = 2; host <= 6; ++host) {
        out += host == 2 ? "\n  {" : ",\n  {";
        out += "\"line\": " + std::to_string(host) + ", \"address\": \"" + address(net, host) +
               "\", \"product_name\": \"NUV-730\", \"serial_number\": \"SN-" +
               std::to_string(host) +
               "\", \"mac_address\": \"00:0E:08:00:00:10\", \"hardware_version\": \"2.0\", "
               "\"version_before\": \"4.0.3(b)\", \"version_after\": \"4.1.12(a)\", "
               "\"outcome\": \"upgraded\", \"failure_caption\": null, \"failure_text\": null, "
               "\"reason\": null, \"last_stage\": \"checking\", \"started\": 0.010, "
               "\"seconds\": 3.400, \"pc_address\": \"" +
               address(net, 1) +
               "\", \"started_at\": \"2026-12-12T10:00:00.000Z\", \"ended_at\": "
               "\"2026-12-12T10:00:03.400Z\", \"program\": \"NUV-730/720 Firmware Upgrade\", "
               "\"firmware_version\": \"4.1.12(a)\", \"resumed\": false}";
    }
    return out + "\n]\n";
}

struct RefusalCase {
    const char *label;
    int host;                       // the device's: 127.0.162.HOST, one a case (ctest runs
                                    // them side by side)
    std::vector<std::string> args;  // DIR: the case's folder; NET: 127.0.162.
    const char *message;            // in standard error
    bool as_nobody = false;         // run as a user without the TFTP privilege
};

class FleetRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Every check that can refuse the run comes before nuv-fleet writes
// anything: the earlier report (given for --resume too), the CSV beside
// it and the list are left byte for byte as they were, no file is added
// beside them, and the device never hears from the PC.
TEST_P(FleetRefusal, LeavesTheEarlierReportAndListAsTheyWere)
{
    const RefusalCase &c = GetParam();
    const int net = 162;
    if (c.as_nobody && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0))
        GTEST_SKIP() << "needs root and setpriv: it runs nuv-fleet as nobody";
    std::string dir = work_dir(std::string("refusal_") + c.label);
    const std::string device = address(net, c.host);
    Simulator sim(device, {"--port", "80", "--product-name", "NUV-730"}, dir + "/device.sim");
    ASSERT_FALSE(sim.ready_line().empty());
    write_file(dir + "/devices.txt", "# the test's device\n" + device + "\n");
    write_file(dir + "/bad-devices.txt", device + "\n10.1.0.300\n");
    write_file(dir + "/up.json", earlier_report(net));
    write_file(dir + "/up.csv", "line,address,outcome\r\n2," + device + ",upgraded\r\n");
    write_file(dir + "/not-a-report.json", "{\"address\": \"" + device + "\"}\n");
    std::vector<std::string> prefix;
    if (c.as_nobody) {
        chmod(dir.c_str(), 0777);
        for (const char *name : {"up.json", "up.csv"})
            chmod((dir + "/" + name).c_str(), 0666);
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    std::map<std::string, std::string> before = folder_bytes(dir);
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(fill_in(fill_in(a, "DIR", dir), "NET", "127.0.162."));
    // Its output goes elsewhere: the folder must hold what it held.
    std::string out_dir = work_dir(std::string("refusal_") + c.label + "_out");
    FleetRun run(args, address(net, 1), out_dir, "/dev/null", {}, prefix);
    ASSERT_EQ(run.wait(30.0 * kSlow), 2) << run.out() << run.err();
    EXPECT_NE(run.err().find(fill_in(c.message, "NET", "127.0.162.")), std::string::npos)
        << run.err();
    expect_same_files(dir, before);
    EXPECT_TRUE(log_records(sim, "connection").empty()) << "a device was contacted";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FleetRefusal,
    ::testing::Values(
        RefusalCase{"bad_option",
                    2,
                    {"upgrade", "DIR/devices.txt", "--report", "DIR/up.json", "--parallel", "0"},
                    "--parallel '0': must be a number from 1 to 100"},
        RefusalCase{"no_program",
                    3,
                    {"upgrade", "DIR/devices.txt", "--report", "DIR/up.json", "--report",
                     "DIR/up.csv", "--program", "/nonexistent/nuv-upgrade"},
                    "cannot start /nonexistent/nuv-upgrade"},
        RefusalCase{"pc_address_not_offered",
                    4,
                    {"upgrade", "DIR/devices.txt", "--resume", "DIR/up.json", "--report",
                     "DIR/up.json", "--report", "DIR/up.csv", "--pc-address", "NET99"},
                    "the program does not offer the PC address NET99"},
        RefusalCase{"bad_list",
                    5,
                    {"upgrade", "DIR/bad-devices.txt", "--report", "DIR/up.json", "--report",
                     "DIR/up.csv"},
                    "'10.1.0.300' is not an IPv4 address"},
        RefusalCase{"bad_resume_report",
                    6,
                    {"upgrade", "DIR/devices.txt", "--resume", "DIR/not-a-report.json", "--report",
                     "DIR/up.json"},
                    "--resume: "},
        RefusalCase{"second_report_unwritable",
                    7,
                    {"upgrade", "DIR/devices.txt", "--report", "DIR/up.json", "--report",
                     "/nonexistent/up.csv"},
                    "the report cannot be written: /nonexistent/up.csv"},
        RefusalCase{"log_folder_is_a_file",
                    8,
                    {"inventory", "DIR/devices.txt", "--report", "DIR/up.json", "--log-dir",
                     "DIR/up.csv"},
                    "up.csv: not a folder"},
        RefusalCase{"no_privilege",
                    9,
                    {"upgrade", "DIR/devices.txt", "--report", "DIR/up.json", "--report",
                     "DIR/up.csv", "--program", NUV_UPGRADE},
                    "cannot serve the firmware: permission denied",
                    true}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.label; });

// discover cut before it found anything (a PC address the program does not
// offer; Ctrl-C in the TCP pass) leaves the earlier list and report as
// they were. On a LAN of its own: discover sends to every address of its
// range.
TEST(FleetDiscoverRefusal, LeavesTheEarlierListAndReportAsTheyWere)
{
    FleetLan lan(275);
    FLEET_LAN_OR_SKIP(lan);
    for (const char *cut : {"pc_address_not_offered", "ctrl_c_in_tcp_pass"}) {
        SCOPED_TRACE(cut);
        std::string dir = work_dir(std::string("discover_refusal_") + cut);
        write_file(dir + "/found.txt", "# NUV devices found by nuv-fleet discover\n" +
                                           lan.address(2) + "  # NUV-730 4.0.3(b)\n");
        write_file(dir + "/found.json", earlier_report(162));
        std::map<std::string, std::string> before = folder_bytes(dir);
        std::string out_dir = work_dir(std::string("discover_refusal_") + cut + "_out");
        std::vector<std::string> args = {"discover",         lan.range(), "--list",
                                         dir + "/found.txt", "--report",  dir + "/found.json"};
        bool interrupt = std::string(cut) == "ctrl_c_in_tcp_pass";
        if (!interrupt)
            args.insert(args.end(), {"--pc-address", lan.address(29)});
        auto run = lan.fleet(args, out_dir);
        if (interrupt) {
            // Nothing but the PC answers on this LAN: the pass waits for
            // every other address of the range, long enough to be cut.
            ASSERT_TRUE(
                run->wait_for_lines("nuv-fleet discover: 30 addresses", "", 1, 10.0 * kSlow))
                << run->out() << run->err();
            run->interrupt();
        }
        ASSERT_EQ(run->wait(30.0 * kSlow), interrupt ? 1 : 2) << run->out() << run->err();
        if (interrupt) {
            EXPECT_NE(run->out().find("in the TCP pass: nothing was read"), std::string::npos)
                << run->out();
        } else {
            EXPECT_NE(run->err().find("does not offer the PC address"), std::string::npos)
                << run->err();
        }
        expect_same_files(dir, before);
    }
}

}  // namespace
