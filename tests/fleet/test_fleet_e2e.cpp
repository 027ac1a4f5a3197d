// tests/fleet/test_fleet_e2e.cpp: whole runs of nuv-fleet against many
// simulated devices on loopback addresses: what every device ended with,
// what crossed the wire (read back from the simulators' logs), the time
// taken side by side, bad input, and what one and two Ctrl-Cs do.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_fixture.h"

namespace {

using namespace fleettest;

// ---- twenty devices side by side ------------------------------------------

std::vector<DeviceCase> twenty_cases()
{
    // Builds the twenty devices of the side-by-side test, in list order: ten plain ones, then one
    // of each password, failure and timing variant. Each entry gives a label, the simulator's
    // options, the password the list gives (nullptr for none), the expected outcome, failure text
    // and reason prefix, then flags the test reads back as what it expects to have crossed the
    // wire.
    std::vector<DeviceCase> cases;
    // The ten plain devices share one label; the test tells them apart by address, and device i's
    // serial and MAC follow from i.
    for (int i = 0; i < 10; ++i)
        cases.push_back({"plain", {}, nullptr, "upgraded", nullptr, nullptr, true});
    // The list gives the same password the device demands, so authentication must succeed.
    cases.push_back(
        {"password", {"--password", "pw-a"}, "pw-a", "upgraded", nullptr, nullptr, true});
    // A password with a space, a comma and double quotes, which must reach the device unchanged
    // through the list file.
    cases.push_back({"password_qop",
                     {"--password", "p w,\"b\"", "--qop", "auth"},
                     "p w,\"b\"",
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    // Digest with qop auth and the MD5-sess algorithm.
    cases.push_back({"password_md5_sess",
                     {"--password", "pw-c", "--qop", "auth", "--algorithm", "MD5-sess"},
                     "pw-c",
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    // The simulator is told to change its nonce at the flash step, so the upgrade must still
    // succeed after the change.
    cases.push_back({"password_nonce_changes",
                     {"--password", "pw-d", "--nonce-change", "flash"},
                     "pw-d",
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    // The device wants "right" and the list gives "wrong": the run ends failed with the user-abort
    // text and a reason about the rejected password.
    cases.push_back({"wrong_password",
                     {"--password", "right"},
                     "wrong",
                     "failed",
                     kUserAbort,
                     "the device did not accept the password",
                     false,
                     false});
    // The device asks for a password but the list line gives none.
    cases.push_back({"password_not_in_list",
                     {"--password", "right"},
                     nullptr,
                     "failed",
                     kUserAbort,
                     "the device asks for a password and the list gives none",
                     false,
                     false});
    // The simulator refuses connections, so the program reports no response and neither a page nor
    // a fetch is expected.
    cases.push_back({"no_answer",
                     {"--refuse"},
                     nullptr,
                     "failed",
                     "Upgrade Failed: No Response From NUV",
                     nullptr,
                     false,
                     false});
    // The image is fetched, but the device then reports a version other than the new one, so the
    // delivery counts while the outcome is failed.
    cases.push_back({"wrong_version",
                     {"--report-version", "2.4.0(c)"},
                     nullptr,
                     "failed",
                     "Upgrade Failed: Version not matching",
                     nullptr,
                     true});
    // Back 1.5 s after the 3 s flash wait, inside the program's re-queries.
    cases.push_back({"slow_to_come_back",
                     {"--flash-seconds", "4.5"},
                     nullptr,
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    // A delay of 600000 ms, ten minutes, far past the --fetch-limit the test passes, so the
    // program stops waiting and ends this device failed.
    cases.push_back({"never_fetches",
                     {"--fetch-delay-ms", "600000"},
                     nullptr,
                     "failed",
                     kUserAbort,
                     "the device did not fetch the firmware within",
                     false});
    // Every device starts on the older adapter version, put first in its options; the report must
    // show it as version_before.
    for (DeviceCase &c : cases)
        c.sim_args.insert(c.sim_args.begin(), {"--software-version", kOlderAdapterVersion});
    return cases;
}

// One device alone, then twenty side by side with the same settings.
TEST(Fleet, TwentyUpgradesSideBySideEachRecordedRightInAboutTheTimeOfOne)
{
    // Host 1 of this network is the PC address the twenty-device run picks; the devices take hosts
    // 2 to 21.
    const int net = 171;
    const std::string pc = address(net, 1);

    std::string one_dir = work_dir("one");
    // The baseline runs the first plain case alone on network 172, so its simulator and files
    // never mix with the twenty's.
    Fleet one = start_devices({twenty_cases()[0]}, 172, one_dir);
    write_file(one_dir + "/devices.csv", one.list);
    FleetRun alone({"upgrade", one_dir + "/devices.csv", "--program", NUV_UPGRADE_ADAPTER,
                    "--report", one_dir + "/report.json"},
                   address(172, 1), one_dir);
    // A plain upgrade must succeed with exit 0; its wall time is the yardstick for the fetch limit
    // and the timing bounds below.
    ASSERT_EQ(alone.wait(60.0 * kSlow), 0) << alone.out() << alone.err();
    double one_seconds = alone.seconds();
    // The device that never fetches is given twice a whole upgrade's time
    // to: far more than the others' wait, whatever the build's speed.
    char fetch_limit[32];
    // For example, a baseline of 6.23 s gives 12.46, written as "12.5".
    std::snprintf(fetch_limit, sizeof fetch_limit, "%.1f", 2 * one_seconds);

    std::string dir = work_dir("twenty");
    // Emptied: a log of an earlier run is kept, and this run's would take
    // the next names beside it.
    std::string logs = work_dir("twenty/logs");
    std::vector<DeviceCase> cases = twenty_cases();
    // The report, log and address checks below index by position, so the case count is pinned
    // first.
    ASSERT_EQ(cases.size(), 20u);
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.csv", f.list);
    // --parallel 20 starts all at once; two PC addresses are offered (hosts 9 and 1) and
    // --pc-address picks host 1, which every delivery's server must then show.
    FleetRun run({"upgrade", dir + "/devices.csv", "--program", NUV_UPGRADE_ADAPTER, "--parallel",
                  "20", "--pc-address", pc, "--report", dir + "/report.json", "--fetch-limit",
                  fetch_limit, "--log-dir", logs},
                 address(net, 9) + "," + pc, dir);
    // Exit 1, not 0, because five of the cases are meant to fail.
    ASSERT_EQ(run.wait(120.0 * kSlow), 1) << run.out() << run.err();
    double twenty_seconds = run.seconds();

    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 20u);
    std::string image = file_bytes(NUV_ADAPTER_IMAGE);
    // Each delivery's TFTP server, and the span in which its program held
    // the port (its whole run, on nuv-fleet's clock).
    struct Held {
        std::string server;
        double from = 0, to = 0;
    };
    std::vector<Held> held;
    double sum_of_runs = 0, longest_run = 0;
    // Walks cases, report items and simulators together; index i is the device at host i+2.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DeviceCase &c = cases[i];
        std::string addr = address(net, static_cast<int>(i) + 2);
        SCOPED_TRACE(std::string(c.label) + " at " + addr);
        const Json &e = report.items[i];
        EXPECT_EQ(e["address"].text, addr) << "the report keeps the list's order";
        // Item i is expected from list line i+3, so the list puts its first device on its third
        // line.
        EXPECT_EQ(e["line"].number, static_cast<double>(i + 3));
        EXPECT_EQ(e["outcome"].text, c.outcome);
        if (c.failure_text == nullptr) {
            EXPECT_EQ(e["failure_text"].type, Json::Type::null) << e["failure_text"].text;
        } else {
            // Only failures carry caption and text; successes must hold JSON null, not an empty
            // string.
            EXPECT_EQ(e["failure_caption"].text, kFailureCaption);
            EXPECT_EQ(e["failure_text"].text, c.failure_text);
        }
        if (c.reason_start == nullptr)
            EXPECT_EQ(e["reason"].type, Json::Type::null) << e["reason"].text;
        else
            EXPECT_EQ(e["reason"].text.rfind(c.reason_start, 0), 0u) << e["reason"].text;
        if (c.page_read) {
            // Serial and MAC follow the index in decimal: device 0 is SN-FLEET-0 with MAC ending
            // :10, device 19 is SN-FLEET-19 ending :29.
            EXPECT_EQ(e["serial_number"].text, "SN-FLEET-" + std::to_string(i));
            EXPECT_EQ(e["mac_address"].text, "00:0E:08:00:00:" + std::to_string(10 + i));
            EXPECT_EQ(e["version_before"].text, kOlderAdapterVersion);
            EXPECT_EQ(e["product_name"].text, "NUV-2200");
        } else {
            // A device whose page was never read must have a null version_before.
            EXPECT_EQ(e["version_before"].type, Json::Type::null);
        }
        if (std::string(c.outcome) == "upgraded")
            EXPECT_EQ(e["version_after"].text, NUV_ADAPTER_VERSION);
        else
            EXPECT_EQ(e["version_after"].type, Json::Type::null);
        // The sum and the maximum of the devices' own times feed the timing bounds at the end.
        sum_of_runs += e["seconds"].number;
        longest_run = std::max(longest_run, e["seconds"].number);

        const Simulator &sim = *f.sims[i];
        std::vector<Json> fetches = log_records(sim, "fetch");
        // The image the simulator received, read from <address>.image in the work dir; empty when
        // nothing arrived.
        std::string received = file_bytes(dir + "/" + addr + ".image");
        if (c.delivered) {
            // Exactly one fetch: a delivery is neither repeated nor split.
            ASSERT_EQ(fetches.size(), 1u);
            EXPECT_EQ(fetches[0]["result"].text, "ok");
            EXPECT_TRUE(received == image) << "the device holds the image byte for byte";
            // The span is the device's whole run, started to started plus seconds, all on
            // nuv-fleet's one clock, so spans of different devices compare.
            held.push_back({fetches[0]["server"].text, e["started"].number,
                            e["started"].number + e["seconds"].number});
        } else {
            EXPECT_TRUE(fetches.empty());
            EXPECT_TRUE(received.empty());
        }
    }
    // Every delivery from the chosen PC address and a port of the program's
    // range; two on one port only one after the other (a program that has
    // ended frees its port for a later one on a busy machine), never at
    // the same time.
    EXPECT_EQ(held.size(), static_cast<std::size_t>(
                               std::count_if(cases.begin(), cases.end(),
                                             [](const DeviceCase &c) { return c.delivered; })));
    // Distinct server texts, counted only for the printed summary.
    std::set<std::string> ports;
    for (std::size_t a = 0; a < held.size(); ++a) {
        const std::string &server = held[a].server;
        ports.insert(server);
        // The server text is "address:port"; the part before the colon must be the chosen PC
        // address.
        EXPECT_EQ(server.substr(0, server.find(':')), pc);
        int port = std::atoi(server.c_str() + server.find(':') + 1);
        EXPECT_GE(port, 69);
        EXPECT_LE(port, 168);
        // Only later entries are compared, so each pair is tested once.
        for (std::size_t b = a + 1; b < held.size(); ++b) {
            if (held[b].server == server) {
                // Spans on one port pass only if disjoint: [3.0, 9.0] and [9.0, 14.0] pass since
                // 9.0 <= 9.0, while [3.0, 9.0] and [8.5, 14.0] fail.
                EXPECT_TRUE(held[a].to <= held[b].from || held[b].to <= held[a].from)
                    << "two upgrades shared " << server << " at the same time";
            }
        }
    }
    // Printed, not asserted: how often ports are reused depends on timing.
    std::printf("fleet-report: %zu deliveries from %zu TFTP ports\n", held.size(), ports.size());
    // The slow device was followed through the program's re-queries, past
    // its own flash, until the program found it back.
    const Json *slow = entry_for(report, address(net, 20));
    ASSERT_NE(slow, nullptr);
    // Its flash takes 4.5 s, so a run shorter than that could not have seen it back.
    EXPECT_GT((*slow)["seconds"].number, 4.5) << "it ended before the device came back";

    // Side by side: the whole takes about one upgrade's time, far from the
    // sum of the devices' own times.
    std::printf(
        "fleet-report: one upgrade alone %.2f s; twenty side by side %.2f s; the "
        "longest device %.2f s; their own times add up to %.1f s (clock scale %s)\n",
        one_seconds, twenty_seconds, longest_run, sum_of_runs, kClockScale);
    // All ran at once: the whole lasts about as long as the longest of the
    // devices' own runs in it (the device that never fetches, held to twice
    // one upgrade by its limit), far from the sum of them, and far from
    // twenty upgrades one after another.
    EXPECT_LT(twenty_seconds, 1.5 * longest_run);
    // A quarter of the summed times leaves room for start-up, while twenty runs one after another
    // would far exceed it.
    EXPECT_LT(twenty_seconds, sum_of_runs / 4);
    EXPECT_LT(twenty_seconds, 10 * one_seconds);
    // Looks for sanitizer findings in the per-device logs and in the run's own output.
    expect_no_sanitizer_reports(logs, run);
    // One log per device, which holds only because the directory was emptied before the run.
    EXPECT_EQ(files_in(logs).size(), 20u);
}

// ---- inventory -------------------------------------------------------------

TEST(Fleet, InventoryReadsTheFiveTextsAndDeliversNothing)
{
    const int net = 173;
    std::string dir = work_dir("inventory");
    // Four devices: two readable pages, one with texts needing CSV quoting and a terminal escape,
    // and one that refuses connections.
    std::vector<DeviceCase> cases = {
        {"phone",
         {"--product-name", "NUV-730", "--software-version", "4.0.3(b)"},
         nullptr,
         "read",
         nullptr,
         nullptr,
         false},
        {"password",
         {"--password", "s3cret", "--qop", "auth"},
         "s3cret",
         "read",
         nullptr,
         nullptr,
         false},
        // A page whose texts need quoting, and one with an escape sequence
        // that must not reach the terminal as one.
        {"odd_texts",
         {"--product-name", "NUV \"730\", rev 2", "--hardware-version", "2.1\x1b[2J"},
         nullptr,
         "read",
         nullptr,
         nullptr,
         false},
        {"no_answer",
         {"--refuse"},
         nullptr,
         "failed",
         "Upgrade Failed: No Response From NUV",
         nullptr,
         false},
    };
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/inventory.csv"},
                 address(net, 1), dir);
    // Exit 1 because the refusing device fails.
    ASSERT_EQ(run.wait(60.0 * kSlow), 1) << run.out() << run.err();

    // A header row plus one row per device, in list order.
    std::vector<std::vector<std::string>> rows = csv_rows(file_bytes(dir + "/inventory.csv"));
    ASSERT_EQ(rows.size(), 5u);
    // The column order the checks below index into: 2 product_name, 3 serial_number, 5
    // software_version, 6 hardware_version, 7 outcome, 9 failure_text, 13 pc_address.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"line",
                                                 "address",
                                                 "product_name",
                                                 "serial_number",
                                                 "mac_address",
                                                 "software_version",
                                                 "hardware_version",
                                                 "outcome",
                                                 "failure_caption",
                                                 "failure_text",
                                                 "reason",
                                                 "started",
                                                 "seconds",
                                                 "pc_address",
                                                 "judgment",
                                                 "started_at",
                                                 "ended_at",
                                                 "program",
                                                 "firmware_version",
                                                 "resumed",
                                                 "program_path"}));
    // Loopback devices are reached from 127.0.0.1, which is not listed:
    // each was given the first address offered.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][13], address(net, 1)) << "row " << i;
    // Serials follow the case index even when a case sets other page texts.
    EXPECT_EQ(rows[1][2], "NUV-730");
    EXPECT_EQ(rows[1][3], "SN-FLEET-0");
    EXPECT_EQ(rows[1][5], "4.0.3(b)");
    EXPECT_EQ(rows[1][7], "read");
    EXPECT_EQ(rows[2][7], "read");
    EXPECT_EQ(rows[2][3], "SN-FLEET-1");
    // csv_rows undoes the quoting, so the field reads back with its quotes and comma as the device
    // gave them.
    EXPECT_EQ(rows[3][2], "NUV \"730\", rev 2");
    // The ESC byte is stored as the four characters \x1B, so the CSV carries text, not a control
    // sequence.
    EXPECT_EQ(rows[3][6], "2.1\\x1B[2J") << "a device's escape, shown as text";
    // The fourth device is host 5; its row keeps list order although it failed.
    EXPECT_EQ(rows[4][1], address(net, 5));
    EXPECT_EQ(rows[4][7], "failed");
    EXPECT_EQ(rows[4][9], "Upgrade Failed: No Response From NUV");
    EXPECT_EQ(rows[4][2], "") << "nothing read: an empty field";

    // Inventory only reads: no connection may carry an upgrade object and no device may see a
    // fetch.
    for (std::size_t i = 0; i < f.sims.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        for (const Json &c : log_records(*f.sims[i], "connection"))
            EXPECT_NE(c["upgrade"].type, Json::Type::object) << "an upgrade command was sent";
        EXPECT_TRUE(log_records(*f.sims[i], "fetch").empty());
    }
    std::string out = run.out();
    // Standard output follows the same rule: no raw ESC byte, but the escaped text is present.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a device's escape reached the terminal";
    EXPECT_NE(out.find("2.1\\x1B[2J"), std::string::npos) << out;
    EXPECT_NE(out.find("4 devices: 3 read, 1 failed"), std::string::npos) << out;
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "");
}

// ---- bad input -------------------------------------------------------------

struct BadInputCase {
    const char *label;
    int host;          // of the test's device, on 127.0.174.0
    const char *list;  // %s stands for the running device's address
    std::vector<std::string> options;
    const char *message;  // in standard error
};

// A parameterized fixture with no state of its own; each instance runs one BadInputCase.
class FleetBadInput : public ::testing::TestWithParam<BadInputCase> {};

// Exit status 2, the reason on standard error, and nothing started: the
// device on the list's good line never hears from the PC.
TEST_P(FleetBadInput, IsRefusedBeforeAnythingStarts)
{
    const BadInputCase &c = GetParam();
    const int net = 174;
    // Each case has its own work dir and host, so the simulators and files of the eight cases
    // never collide.
    std::string dir = work_dir(std::string("bad_") + c.label);
    std::string device = address(net, c.host);
    // A real device on port 80 sits on the list's good line, so any contact would show in its log.
    Simulator sim(device, {"--port", "80"}, dir + "/device.sim");
    ASSERT_FALSE(sim.ready_line().empty()) << "the device did not start";
    // %s in the template becomes the device's address, e.g. "%s\n%s,pw\n" lists one device on two
    // lines.
    write_file(dir + "/devices.txt", fill_in(c.list, "%s", device));
    std::vector<std::string> args = {"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE};
    args.insert(args.end(), c.options.begin(), c.options.end());
    FleetRun run(args, address(net, 1), dir);
    // Exit 2 is the bad-input status the help text names.
    ASSERT_EQ(run.wait(30.0 * kSlow), 2) << run.out() << run.err();
    std::string message = fill_in(fill_in(c.message, "FILE", dir + "/devices.txt"), "%s", device);
    EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
    EXPECT_TRUE(log_records(sim, "connection").empty()) << "a device was contacted";
}

// Eight cases; each test name takes its label, which uses only letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Input, FleetBadInput,
    ::testing::Values(
        BadInputCase{"bad_line",
                     2,
                     "%s\n10.1.0.300 pw\n",
                     {},
                     "FILE:2: '10.1.0.300' is not an IPv4 address"},
        BadInputCase{"duplicate", 3, "# x\n%s\n%s,pw\n", {}, "FILE:3: %s is already on line 2"},
        BadInputCase{"pc_address_not_offered",
                     4,
                     "%s\n",
                     {"--pc-address", "127.0.174.99"},
                     "the program does not offer the PC address 127.0.174.99 (it offers "
                     "127.0.174.1)"},
        BadInputCase{"too_many_in_parallel",
                     5,
                     "%s\n",
                     {"--parallel", "101"},
                     "--parallel '101': must be a number from 1 to 100"},
        BadInputCase{"report_format",
                     6,
                     "%s\n",
                     {"--report", "r.txt"},
                     "--report 'r.txt': must name a .json or a .csv file"},
        BadInputCase{"report_twice_in_one_format",
                     9,
                     "%s\n",
                     {"--report", "a.json", "--report", "b.JSON"},
                     "--report 'b.JSON': is given twice for one format (once for .json, once "
                     "for .csv)"},
        BadInputCase{"report_folder_missing",
                     8,
                     "%s\n",
                     {"--report", "/nonexistent/report.json"},
                     "the report cannot be written: /nonexistent/report.json: No such file"},
        BadInputCase{"no_program",
                     7,
                     "%s\n",
                     {"--program", "/nonexistent/nuv-upgrade"},
                     "cannot start /nonexistent/nuv-upgrade: No such file or directory"}),
    [](const ::testing::TestParamInfo<BadInputCase> &info) { return info.param.label; });

// --help needs no devices, so no PC address is passed.
TEST(Fleet, HelpNamesTheCommandsAndTheExitStatus)
{
    std::string dir = work_dir("help");
    FleetRun run({"--help"}, "", dir);
    ASSERT_EQ(run.wait(10), 0);
    EXPECT_NE(run.out().find("nuv-fleet inventory FILE"), std::string::npos) << run.out();
    // Each status is matched with its leading newline and indent, so the help must print them one
    // per line.
    for (const char *status :
         {"Exit status:\n  0  every device ended upgraded, current, skipped or read",
          "\n  1  a device ended failed, unconfirmed, cancelled, delivered or not started",
          "\n  2  bad input"})
        EXPECT_NE(run.out().find(status), std::string::npos) << status;
}

// ---- Ctrl-C ----------------------------------------------------------------

// The first Ctrl-C: the two running finish their upgrades; the three not
// yet started never start.
TEST(Fleet, FirstCtrlCLetsTheRunningFinishAndStartsNoMore)
{
    const int net = 175;
    std::string dir = work_dir("first_ctrl_c");
    std::vector<DeviceCase> cases;
    // Five devices whose fetch waits 1.5 s, long enough that the first two are still waiting when
    // Ctrl-C arrives.
    for (int i = 0; i < 5; ++i)
        cases.push_back({"slow_fetch",
                         {"--fetch-delay-ms", "1500", "--product-name", "NUV-730"},
                         nullptr,
                         "",
                         nullptr,
                         nullptr,
                         false});
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    // --parallel 2 keeps devices three to five queued; with no --program the default program runs
    // and the release image is expected.
    FleetRun run({"upgrade", dir + "/devices.txt", "--parallel", "2", "--report",
                  dir + "/report.json"},
                 address(net, 1), dir);
    // Waits until two lines show a device of this network waiting, so both running upgrades are
    // past their start before the interrupt.
    ASSERT_TRUE(run.wait_for_lines(" waiting", "127.0.175.", 2, 30.0 * kSlow)) << run.out();
    run.interrupt();
    // Exit 1 because three devices end not started.
    ASSERT_EQ(run.wait(60.0 * kSlow), 1) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 5u);
    std::string image = file_bytes(NUV_RELEASE_IMAGE);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Json &e = report.items[i];
        std::string received =
            file_bytes(dir + "/" + address(net, static_cast<int>(i) + 2) + ".image");
        // The first two in list order were the ones started, and they finish with the full image.
        if (i < 2) {
            EXPECT_EQ(e["outcome"].text, "upgraded");
            EXPECT_TRUE(received == image);
        } else {
            EXPECT_EQ(e["outcome"].text, "not started");
            // A device never started has null seconds and its simulator saw no connection.
            EXPECT_EQ(e["seconds"].type, Json::Type::null);
            EXPECT_TRUE(log_records(*f.sims[i], "connection").empty());
        }
    }
    EXPECT_NE(run.out().find("no new starts, the running finish; Ctrl-C again cancels them"),
              std::string::npos)
        << run.out();
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "");
}

// The second Ctrl-C: the running are cancelled through Cancel on their
// waiting screens, at once, and nothing is delivered.
TEST(Fleet, SecondCtrlCCancelsTheRunningThroughTheirScreens)
{
    const int net = 176;
    std::string dir = work_dir("second_ctrl_c");
    std::vector<DeviceCase> cases;
    // Devices that never fetch keep each upgrade in the waiting stage until it is cancelled.
    for (int i = 0; i < 3; ++i)
        cases.push_back({"never_fetches",
                         {"--fetch-delay-ms", "600000", "--product-name", "NUV-730"},
                         nullptr,
                         "",
                         nullptr,
                         nullptr,
                         false});
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    // No --parallel, yet all three must run at once, as the wait for three waiting lines below
    // requires.
    FleetRun run({"upgrade", dir + "/devices.txt", "--report", dir + "/report.json"},
                 address(net, 1), dir);
    ASSERT_TRUE(run.wait_for_lines(" waiting", "127.0.176.", 3, 30.0 * kSlow)) << run.out();
    run.interrupt();
    // The second Ctrl-C is sent only after the first one's notice is printed, so the program is
    // already in its no-new-starts state.
    ASSERT_TRUE(run.wait_for_lines("no new starts", "Ctrl-C again", 1, 10.0 * kSlow)) << run.out();
    // Timing starts at the second interrupt, so only the cancellation is measured.
    auto second = Clock::now();
    run.interrupt();
    ASSERT_EQ(run.wait(20.0 * kSlow), 1) << run.out() << run.err();
    double cancel_seconds = std::chrono::duration<double>(Clock::now() - second).count();
    // The devices would wait ten minutes for a fetch, so ending within 5 s shows the runs were
    // cancelled rather than left to time out.
    EXPECT_LT(cancel_seconds, 5.0 * kSlow) << "Cancel ends a run at once";
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 3u);
    for (const Json &e : report.items) {
        SCOPED_TRACE(e["address"].text);
        EXPECT_EQ(e["outcome"].text, "cancelled");
        // last_stage records where each run stood when it was cancelled.
        EXPECT_EQ(e["last_stage"].text, "waiting");
        EXPECT_EQ(e["failure_text"].text, kUserAbort);
        EXPECT_EQ(e["reason"].text, "cancelled by the person (Ctrl-C)");
    }
    // No image reached any device.
    for (const auto &sim : f.sims)
        EXPECT_TRUE(log_records(*sim, "fetch").empty());
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "");
}

// ---- the transition program ------------------------------------------------

// Two deliveries per device (the transition image, then the target), as
// the wizard takes them, side by side.
TEST(Fleet, TheTransitionProgramTakesEachDeviceThroughBothDeliveries)
{
    const int net = 178;
    std::string dir = work_dir("transition");
    // Two devices on the older adapter version, which the transition program takes to the target
    // version.
    std::vector<DeviceCase> cases(2, DeviceCase{"adapter",
                                                {"--software-version", kOlderAdapterVersion},
                                                nullptr,
                                                "",
                                                nullptr,
                                                nullptr,
                                                true});
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE_TRANSITION, "--report",
                  dir + "/report.json"},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), 0) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(report.items[i]["outcome"].text, "upgraded");
        EXPECT_EQ(report.items[i]["version_after"].text, NUV_TRANSITION_TARGET_VERSION);
        std::vector<Json> fetches = log_records(*f.sims[i], "fetch");
        // Two fetches per device: the transition image, then the target.
        ASSERT_EQ(fetches.size(), 2u);
        // Both fetches came from the same address and port.
        EXPECT_EQ(fetches[0]["server"].text, fetches[1]["server"].text) << "one listener";
        // The saved image is the last one delivered, so it must equal the target image.
        EXPECT_TRUE(file_bytes(dir + "/" + address(net, static_cast<int>(i) + 2) + ".image") ==
                    file_bytes(NUV_TRANSITION_TARGET_IMAGE));
    }
}

// ---- on a terminal ---------------------------------------------------------

// nuv-fleet with a pseudo-terminal as its standard input and output, of
// the given size; everything it wrote there, once it has ended.
struct TerminalRun {
    // -1 until the child's end is seen; it stays -1 if the child cannot start or is killed at the
    // deadline.
    int status = -1;
    // The raw bytes from the terminal, escape sequences included.
    std::string output;
};

// Spawns nuv-fleet on the slave side of a new pseudo-terminal, reads the master until the child
// has ended and its output is drained, and kills it at the deadline.
TerminalRun run_on_terminal(std::vector<std::string> args, const std::string &pc_addresses,
                            unsigned short columns, unsigned short rows, double limit_s)
{
    TerminalRun result;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must succeed before the slave can be opened by the name ptsname gives.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    // The size is set on the master, so the child finds columns by rows when it asks its terminal.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(master, TIOCSWINSZ, &size);
    std::string terminal = ptsname(master);
    FleetCommand command(std::move(args), pc_addresses);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the slave as fd 0 and duplicates it onto 1 and 2, so all three streams are
    // the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // The child must not keep the master open.
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(),
                              command.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "nuv-fleet did not start";
        close(master);
        return result;
    }
    // limit_s becomes milliseconds, e.g. 60.0 gives 60000.
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
    char chunk[4096];
    bool ended = false;
    while (Clock::now() < deadline) {
        // Polls 50 ms at a time, so the child's exit is checked between reads.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0)
                result.output.append(chunk, static_cast<std::size_t>(n));
            else if (ended)
                break;  // the terminal's last reader has gone
        }
        int status = 0;
        // WNOHANG reaps without blocking; waitpid returns pid only once the child has exited.
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            // A death by signal maps to 128 plus its number, e.g. 137 for SIGKILL.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Once the child has ended, a poll with no events means nothing is left to read.
        if (ended && p.revents == 0)
            break;
    }
    // At the deadline the child is killed and reaped, and the status stays -1.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(master);
    return result;
}

// The view is drawn in place (cursor up, erase) in a terminal too small
// for every row, then replaced by the table of results; a device's escape
// sequence reaches the terminal only as text.
TEST(Fleet, OnATerminalTheViewIsRedrawnInPlaceAndADevicesTextsCannotDriveIt)
{
    const int net = 177;
    std::string dir = work_dir("terminal");
    // Eight readable devices on an eight-row terminal, so not every row fits.
    std::vector<DeviceCase> cases(8, DeviceCase{"phone", {}, nullptr, "", nullptr, nullptr, false});
    // Device 3's product name carries a clear-screen sequence.
    cases[3].sim_args = {"--product-name", "NUV\x1b[2J"};
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    TerminalRun run = run_on_terminal({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE},
                                      address(net, 1), 100, 8, 60.0 * kSlow);
    // All eight read, so exit 0.
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string &out = run.output;
    // ESC [ J erases from the cursor down, the mark of a frame redrawn in place.
    EXPECT_NE(out.find("\x1b[J"), std::string::npos) << "no frame was erased";
    EXPECT_NE(out.find("more not shown (the terminal is too small)"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos)
        << "the device's sequence reached the terminal";
    EXPECT_NE(out.find("NUV\\x1B[2J"), std::string::npos) << out;
    // The results table starts at its header; everything after it must be plain text.
    std::size_t table = out.find("ADDRESS ");
    ASSERT_NE(table, std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[", table), std::string::npos)
        << "the table comes after the last frame";
    EXPECT_NE(out.find("8 devices: 8 read", table), std::string::npos) << out;
}

}  // namespace
