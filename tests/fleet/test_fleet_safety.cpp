// tests/fleet/test_fleet_safety.cpp: whole runs of nuv-fleet when things go
// wrong around it: signals and kills in the middle of deliveries, links
// planted where it writes, passwords kept out of its files, devices it must
// leave alone, a device that answers the command only after its fetch,
// lists that are no lists, a terminal that goes away; what `upgraded` is
// sure of, the files a refused start leaves as they were, how soon a
// report knows that an image went out, and the temporary files of a killed
// run.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_lan.h"

namespace {

using namespace fleettest;

// ---- signals and kills in the middle of deliveries -------------------------

struct SignalCase {
    const char *label;
    int net;
    const char *moment;        // the plain line's state when the signals come
    std::vector<int> signals;  // to nuv-fleet alone, in order
    const char *outcome;       // of every device
    const char *last_stage;
};

class FleetSignals : public ::testing::TestWithParam<SignalCase> {};

// A device that got its image is never reported as cancelled, and a
// hangup or a service stop lets the deliveries under way complete.
TEST_P(FleetSignals, NeverCallADeliveredDeviceCancelled)
{
    const SignalCase &c = GetParam();
    std::string dir = work_dir(std::string("signals_") + c.label);
    // The upload of the image is slowed by a lost ACK every 200 blocks,
    // so the signals reach it in the middle.
    Fleet f = start_devices(phones(4, {"--lose-ack-every", "200"}), c.net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json"},
                 address(c.net, 1), dir);
    std::string net = "127.0." + std::to_string(c.net) + ".";
    ASSERT_TRUE(run.wait_for_lines(c.moment, net, 4, 30.0 * kSlow)) << run.out();
    for (int number : c.signals) {
        run.signal(number);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = run.wait(60.0 * kSlow);
    if (c.signals.back() == SIGKILL)
        ASSERT_EQ(status, 128 + SIGKILL);
    else
        ASSERT_GE(status, 0) << run.out() << run.err();
    ASSERT_TRUE(mode_is_private(dir + "/report.json"));
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 4u);
    std::string image = file_bytes(NUV_RELEASE_IMAGE);
    // On a slow build a device may have ended its flash wait before the
    // signals came: it is upgraded, which is no less true. At least one was
    // in the moment the case is about.
    int in_the_moment = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Json &e = report.items[i];
        if (e["outcome"].text == c.outcome) {
            ++in_the_moment;
            EXPECT_EQ(e["last_stage"].text, c.last_stage);
        } else {
            EXPECT_EQ(e["outcome"].text, "upgraded") << e["reason"].text;
        }
        EXPECT_EQ(e["started_at"].type, Json::Type::string);
        EXPECT_TRUE(file_bytes(dir + "/" + address(c.net, static_cast<int>(i) + 2) + ".image") ==
                    image)
            << "the device holds the image";
    }
    EXPECT_GE(in_the_moment, 1);
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FleetSignals,
    ::testing::Values(
        // A service stop in the flash wait: the devices finish.
        SignalCase{"term_in_flash_wait", 179, " flashing", {SIGTERM}, "upgraded", "checking"},
        // A second signal there cancels the program's wait, not the image.
        SignalCase{"term_then_hangup_in_flash_wait",
                   180,
                   " flashing",
                   {SIGTERM, SIGHUP},
                   "delivered",
                   "flashing"},
        // Killed outright: the report written at each completed delivery
        // tells what the devices got.
        SignalCase{"kill_in_flash_wait", 181, " flashing", {SIGKILL}, "delivered", "flashing"},
        // The session drops in the middle of the upload: it completes.
        SignalCase{"hangup_in_upload", 182, " uploading", {SIGHUP}, "upgraded", "checking"}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return info.param.label; });

// ---- upgraded means verified -----------------------------------------------

// A phone program checks no version after the flash: nuv-fleet does. A
// phone that comes back with its old version is `unconfirmed`, a failure
// of the run, and --resume takes it again; its neighbour is upgraded and
// left alone by the resume.
TEST(Fleet, APhoneThatKeepsItsOldVersionIsUnconfirmedAndRunAgain)
{
    const int net = 161;
    std::string dir = work_dir("unconfirmed");
    std::vector<DeviceCase> cases = phones(2);
    cases[0].sim_args.insert(cases[0].sim_args.end(),
                             {"--software-version", "4.0.3(b)", "--report-version", "4.0.3(b)"});
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    std::vector<std::string> args = {"upgrade",   dir + "/devices.txt", "--program",
                                     NUV_UPGRADE, "--report",           dir + "/report.json"};
    FleetRun run(args, address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), 1) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    const Json &kept_old = report.items[0];
    EXPECT_EQ(kept_old["outcome"].text, "unconfirmed");
    EXPECT_EQ(kept_old["version_before"].text, "4.0.3(b)");
    EXPECT_EQ(kept_old["version_after"].text, "4.0.3(b)");
    EXPECT_EQ(kept_old["reason"].text, "flashed, but the device reports 4.0.3(b), not 4.1.12(a)");
    EXPECT_EQ(kept_old["failure_text"].type, Json::Type::null);
    EXPECT_EQ(report.items[1]["outcome"].text, "upgraded");
    EXPECT_EQ(report.items[1]["version_after"].text, "4.1.12(a)");
    EXPECT_NE(run.out().find("unconfirmed: flashed, but the device reports 4.0.3(b), not "
                             "4.1.12(a)"),
              std::string::npos)
        << run.out();
    EXPECT_NE(run.out().find("2 devices: 1 upgraded, 1 unconfirmed"), std::string::npos)
        << run.out();

    args.insert(args.end(), {"--resume", dir + "/report.json"});
    FleetRun again(args, address(net, 1), dir);
    ASSERT_EQ(again.wait(60.0 * kSlow), 1) << again.out() << again.err();
    EXPECT_EQ(log_records(*f.sims[0], "fetch").size(), 2u) << "the unconfirmed phone ran again";
    EXPECT_EQ(log_records(*f.sims[1], "fetch").size(), 1u) << "the upgraded phone did not";
    report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    EXPECT_EQ(report.items[0]["outcome"].text, "unconfirmed");
    EXPECT_EQ(report.items[0]["resumed"].boolean, false);
    EXPECT_EQ(report.items[1]["resumed"].boolean, true);
}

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

// ---- delivered as soon as it is true ---------------------------------------

// Waits until `path` exists (checked every millisecond); false after
// `limit_s`.
bool wait_for_file(const std::string &path, double limit_s)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
    while (Clock::now() < deadline) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The outcome the report gives the first device; "" while it cannot be read.
std::string first_outcome(const std::string &path)
{
    Json doc;
    if (!simtest::parse_json(file_bytes(path), doc) || doc.items.empty())
        return "";
    return doc.items[0]["outcome"].text;
}

// The report says `delivered` within 50 ms of the device's last ACK:
// nuv-fleet killed then leaves a report that says so. The simulated device
// makes its copy of the image right after it sends its last ACK; that
// moment, and the report, are checked every millisecond.
TEST(Fleet, AKillRightAfterTheLastAckLeavesTheDeviceDelivered)
{
    const int net = 163;
    const double window_s = 0.050 * kSlow;
    std::string dir = work_dir("kill_after_last_ack");
    Fleet f = start_devices(phones(1), net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json"},
                 address(net, 1), dir);
    ASSERT_TRUE(wait_for_file(dir + "/" + address(net, 2) + ".image", 30.0 * kSlow))
        << run.out() << run.err();
    auto last_ack = Clock::now();
    double seen_after = -1;
    while (Clock::now() - last_ack < std::chrono::duration<double>(window_s)) {
        if (seen_after < 0 && first_outcome(dir + "/report.json") == "delivered")
            seen_after = std::chrono::duration<double>(Clock::now() - last_ack).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.signal(SIGKILL);
    ASSERT_EQ(run.wait(10.0 * kSlow), 128 + SIGKILL);
    std::printf("fleet-report: the report said delivered %.1f ms after the device's last ACK\n",
                seen_after * 1000);
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "delivered");
    EXPECT_EQ(report.items[0]["last_stage"].text, "flashing");
}

// An upload that ends incomplete is never `delivered`: the program waits
// out the flash time after it too, and a kill there leaves the device
// `running`, last seen taking the upload.
TEST(Fleet, AnIncompleteUploadIsNeverDelivered)
{
    const int net = 164;
    std::string dir = work_dir("incomplete_upload");
    Fleet f = start_devices(phones(1, {"--silent-after-block", "1400"}), net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json"},
                 address(net, 1), dir);
    ASSERT_TRUE(run.wait_for_lines(" flashing", address(net, 2), 1, 60.0 * kSlow))
        << run.out() << run.err();
    // Longer than any poll of the upload screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    run.signal(SIGKILL);
    ASSERT_EQ(run.wait(10.0 * kSlow), 128 + SIGKILL);
    EXPECT_EQ(access((dir + "/" + address(net, 2) + ".image").c_str(), F_OK), -1)
        << "the device has no image";
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "running");
    EXPECT_EQ(report.items[0]["last_stage"].text, "uploading");
}

// ---- no leftovers -----------------------------------------------------------

// The temporary files a killed run left beside the report (its own names,
// regular files of this user) are removed at the start, however many; a
// link, another user's file, and a name that is not nuv-fleet's are left
// as they are.
TEST(Fleet, StaleTemporaryFilesAreRemovedAndNothingElse)
{
    const int net = 165;
    std::string dir = work_dir("leftovers");
    Fleet f = start_devices(phones(1), net, dir);
    write_file(dir + "/devices.txt", f.list);
    const std::string report = dir + "/report.json";
    std::vector<std::string> stale = {report + ".part"};
    for (int i = 2; i <= 16; ++i)
        stale.push_back(report + ".part-" + std::to_string(i));
    for (const std::string &path : stale)
        write_file(path, "[\n  {\"line\": 2, \"outcome\": \"running\"");
    write_file(dir + "/precious", "precious");
    std::vector<std::string> kept = {report + ".part-17", report + ".partial",
                                     dir + "/other.json.part"};
    for (const std::string &path : kept)
        write_file(path, "not ours to remove");
    // A link at a name nuv-fleet uses, and another user's file at another.
    ASSERT_EQ(unlink(stale[2].c_str()), 0);
    ASSERT_EQ(symlink((dir + "/precious").c_str(), stale[2].c_str()), 0);
    bool other_user = geteuid() == 0;
    if (other_user) {
        ASSERT_EQ(chown(stale[5].c_str(), 65534, 65534), 0);
    }
    FleetRun run({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report", report},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(30.0 * kSlow), 0) << run.out() << run.err();
    EXPECT_EQ(first_outcome(report), "read");
    for (std::size_t i = 0; i < stale.size(); ++i) {
        SCOPED_TRACE(stale[i]);
        struct stat about {};
        bool there = lstat(stale[i].c_str(), &about) == 0;
        if (i == 2) {
            EXPECT_TRUE(there && S_ISLNK(about.st_mode)) << "the link stays";
        } else if (i == 5 && other_user) {
            EXPECT_TRUE(there && about.st_uid == 65534) << "another user's file stays";
        } else {
            EXPECT_FALSE(there) << "a leftover of this user's stays";
        }
    }
    EXPECT_EQ(file_bytes(dir + "/precious"), "precious");
    for (const std::string &path : kept)
        EXPECT_EQ(file_bytes(path), "not ours to remove") << path;
}

// ---- files -----------------------------------------------------------------

struct Planted {
    std::string link, target;
};

// A link planted at each name nuv-fleet would write through: the report's
// temporary name, a log's name and the report itself. Every target keeps
// its bytes, the links their place, and the report and the log are written
// beside them, private.
TEST(Fleet, APlantedLinkIsNeverFollowed)
{
    const int net = 183;
    std::string dir = work_dir("planted");
    std::string logs = work_dir("planted/logs");
    Fleet f = start_devices(phones(1), net, dir);
    write_file(dir + "/devices.txt", f.list);
    std::string log_name = logs + "/3-" + address(net, 2) + ".log";
    std::vector<Planted> planted = {{dir + "/report.json.part", dir + "/target-part"},
                                    {log_name, dir + "/target-log"},
                                    {dir + "/report.json", dir + "/target-report"}};
    for (const Planted &p : planted) {
        write_file(p.target, "precious " + p.target);
        ASSERT_EQ(symlink(p.target.c_str(), p.link.c_str()), 0) << p.link;
    }
    FleetRun run({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json", "--log-dir", logs},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(30.0 * kSlow), 0) << run.out() << run.err();
    for (const Planted &p : planted)
        EXPECT_EQ(file_bytes(p.target), "precious " + p.target) << p.link;
    char seen[4096] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        ssize_t n = readlink(planted[i].link.c_str(), seen, sizeof seen - 1);
        EXPECT_EQ(std::string(seen, n > 0 ? static_cast<std::size_t>(n) : 0), planted[i].target)
            << "the planted link stays as it was";
    }
    // The link at the report's own name is replaced by the report.
    EXPECT_TRUE(mode_is_private(dir + "/report.json"));
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "read");
    std::string beside = logs + "/3-" + address(net, 2) + "-2.log";
    EXPECT_TRUE(mode_is_private(beside)) << "the log takes the next name";
    EXPECT_NE(file_bytes(beside).find("< exit 0"), std::string::npos) << file_bytes(beside);
}

// Reports and logs are the owner's alone; a typed password is in none of
// them; each log line starts with its UTC time; a missing log folder is
// made.
TEST(Fleet, FilesArePrivateAndHoldNoPassword)
{
    const int net = 184;
    const std::string password = "s3cret \"pw\"";
    std::string dir = work_dir("private_files");
    std::string logs = dir + "/logs";
    work_dir("private_files/logs");
    rmdir(logs.c_str());
    std::vector<DeviceCase> cases = phones(2);
    for (DeviceCase &c : cases) {
        c.sim_args.insert(c.sim_args.end(), {"--password", password, "--qop", "auth"});
        c.list_password = password.c_str();
    }
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json", "--report", dir + "/report.csv", "--log-dir", logs},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), 0) << run.out() << run.err();
    std::vector<std::string> written = {dir + "/report.json", dir + "/report.csv"};
    std::vector<std::string> log_files = files_in(logs);
    ASSERT_EQ(log_files.size(), 2u);
    written.insert(written.end(), log_files.begin(), log_files.end());
    for (const std::string &path : written) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(mode_is_private(path));
        std::string bytes = file_bytes(path);
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << bytes;
    }
    struct stat about {};
    ASSERT_EQ(stat(logs.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777, 0700u) << "the log folder was made, private";
    for (const std::string &path : log_files) {
        std::string text = file_bytes(path);
        EXPECT_NE(text.find(" 1005 \"********\""), std::string::npos) << text;
        std::size_t at = 0;
        int lines = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "the last line ends";
            std::string line = text.substr(at, end - at);
            // "2026-12-13T08:35:15.123Z > ..."
            ASSERT_GE(line.size(), 25u) << line;
            EXPECT_EQ(line[4], '-');
            EXPECT_EQ(line[10], 'T');
            EXPECT_EQ(line[19], '.');
            EXPECT_EQ(line.substr(23, 2), "Z ") << line;
            at = end + 1;
            ++lines;
        }
        EXPECT_GT(lines, 10);
    }
    std::vector<std::vector<std::string>> rows = csv_rows(file_bytes(dir + "/report.csv"));
    ASSERT_EQ(rows.size(), 3u);
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    for (const Json &e : report.items) {
        EXPECT_EQ(e["outcome"].text, "upgraded");
        EXPECT_EQ(e["program"].text, "NUV-730/720 Firmware Upgrade");
        EXPECT_EQ(e["firmware_version"].text, "4.1.12(a)");
        EXPECT_EQ(e["pc_address"].text, address(net, 1));
        EXPECT_LT(e["started_at"].text, e["ended_at"].text);
        EXPECT_EQ(e["ended_at"].text.size(), 24u) << e["ended_at"].text;
    }
}

// ---- only the right devices ------------------------------------------------

struct RightDeviceCase {
    const char *label;
    std::vector<std::string> sim_args;
    const char *password;  // in the list; null: none
    const char *outcome;
    const char *reason;    // null: none
    const char *judgment;  // what an inventory says
    bool forced_delivery;  // with --force the image goes out
};

std::vector<RightDeviceCase> right_device_cases()
{
    return {
        {"phone", {"--product-name", "NUV-720"}, nullptr, "upgraded", nullptr, "upgrade", true},
        {"adapter",
         {"--product-name", "NUV-2200"},
         nullptr,
         "skipped",
         "NUV-2200 is not a NUV-730/720",
         "skipped: NUV-2200 is not a NUV-730/720",
         false},
        {"current",
         {"--product-name", "NUV-730", "--software-version", "4.1.12(a)"},
         nullptr,
         "current",
         "already at 4.1.12(a), the version the program carries",
         "current",
         true},
        {"newer",
         {"--product-name", "NUV-730", "--software-version", "5.0.0(a)"},
         nullptr,
         "skipped",
         "5.0.0(a) is newer than 4.1.12(a)",
         "skipped: 5.0.0(a) is newer than 4.1.12(a)",
         true},
        {"version_not_understood",
         {"--product-name", "NUV-730", "--software-version", "x"},
         nullptr,
         "skipped",
         "version 'x' not understood",
         "skipped: version 'x' not understood",
         true},
        // Its reason quotes the device's text: escaped wherever it is shown.
        {"version_with_an_escape",
         {"--product-name", "NUV-730", "--software-version", "4.1\x1b[2J"},
         nullptr,
         "skipped",
         "version '4.1\x1b[2J' not understood",
         "skipped: version '4.1\x1b[2J' not understood",
         true},
        // A challenge the program cannot answer: the confirm screen
        // comes up with its five texts blank.
        {"unreadable_page",
         {"--product-name", "NUV-730", "--password", "pw", "--bad-challenge", "no-nonce"},
         "pw",
         "skipped",
         "the device did not name its product (its page could not be read)",
         "skipped: the device did not name its product (its page could not be read)",
         false},
    };
}

// A device outside the program's family, or one that did not say what it
// is, gets nothing; one already at the carried version, at a newer one, or
// at one that is not understood gets nothing unless --force; an inventory
// tells the same without acting. Such a mixed list ends well (exit status
// 0): every device that could be upgraded was.
TEST(Fleet, OnlyTheRightDevicesAreUpgraded)
{
    const int net = 185;
    std::vector<RightDeviceCase> cases = right_device_cases();
    std::vector<DeviceCase> devices;
    for (const RightDeviceCase &c : cases)
        devices.push_back({c.label, c.sim_args, c.password, "", nullptr, nullptr, false});
    std::string image = file_bytes(NUV_RELEASE_IMAGE);
    for (const char *pass : {"inventory", "upgrade", "forced"}) {
        SCOPED_TRACE(pass);
        std::string dir = work_dir(std::string("right_devices_") + pass);
        Fleet f = start_devices(devices, net, dir);
        write_file(dir + "/devices.txt", f.list);
        std::string command = std::string(pass) == "inventory" ? "inventory" : "upgrade";
        std::vector<std::string> args = {command,     dir + "/devices.txt", "--program",
                                         NUV_UPGRADE, "--report",           dir + "/report.json"};
        if (std::string(pass) == "forced")
            args.push_back("--force");
        FleetRun run(args, address(net, 1), dir);
        ASSERT_EQ(run.wait(60.0 * kSlow), 0) << run.out() << run.err();
        Json report = read_report(dir + "/report.json");
        ASSERT_EQ(report.items.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const RightDeviceCase &c = cases[i];
            SCOPED_TRACE(c.label);
            const Json &e = report.items[i];
            bool delivered = false;
            if (command == "inventory") {
                EXPECT_EQ(e["judgment"].text, c.judgment);
                EXPECT_EQ(e["outcome"].text, "read") << e["reason"].text;
            } else if (std::string(pass) == "forced" && c.forced_delivery) {
                EXPECT_EQ(e["outcome"].text, "upgraded") << e["reason"].text;
                delivered = true;
            } else {
                EXPECT_EQ(e["outcome"].text, c.outcome) << e["reason"].text;
                if (c.reason != nullptr) {
                    EXPECT_EQ(e["reason"].text, c.reason);
                }
                delivered = std::string(c.outcome) == "upgraded";
            }
            std::vector<Json> fetches = log_records(*f.sims[i], "fetch");
            EXPECT_EQ(fetches.size(), delivered ? 1u : 0u);
            EXPECT_EQ(file_bytes(dir + "/" + address(net, static_cast<int>(i) + 2) + ".image") ==
                          image,
                      delivered);
            for (const Json &conn : log_records(*f.sims[i], "connection")) {
                if (!delivered) {
                    EXPECT_NE(conn["upgrade"].type, Json::Type::object)
                        << "an upgrade command was sent";
                }
            }
        }
        // The device's escape reaches the terminal as text only.
        EXPECT_EQ(run.out().find('\x1b'), std::string::npos) << run.out();
        if (std::string(pass) != "forced") {
            EXPECT_NE(run.out().find("version '4.1\\x1B[2J' not understood"), std::string::npos)
                << run.out();
        }
    }
}

// ---- the connect limit -----------------------------------------------------

// The device holds the upgrade command's connection open, unanswered, for
// longer than the connect limit while it fetches: the delivery is whole.
TEST(Fleet, TheConnectLimitSparesADeviceThatFetches)
{
    const int net = 186;
    std::string dir = work_dir("connect_limit");
    Fleet f =
        start_devices(phones(1, {"--hold-upgrade-reply", "--fetch-delay-ms", "6000"}), net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json", "--connect-limit", "5"},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), 0) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "upgraded") << report.items[0]["reason"].text;
    EXPECT_TRUE(file_bytes(dir + "/" + address(net, 2) + ".image") ==
                file_bytes(NUV_RELEASE_IMAGE));
    // The command's connection was held past the limit.
    bool held = false;
    for (const Json &conn : log_records(*f.sims[0], "connection"))
        held = held || conn["fault"].text == "hold-upgrade-reply";
    EXPECT_TRUE(held);
    EXPECT_GT(report.items[0]["seconds"].number, 6.0);
}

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

// The terminal goes away in the middle of the run (a dropped session: its
// writes fail with EIO, and the hangup comes): the deliveries complete and
// the report is written.
TEST(Fleet, ATerminalThatIsGoneStopsNothing)
{
    const int net = 188;
    std::string dir = work_dir("terminal_gone");
    Fleet f = start_devices(phones(2, {"--fetch-delay-ms", "500"}), net, dir);
    write_file(dir + "/devices.txt", f.list);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string terminal = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    FleetCommand command({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                          dir + "/report.json"},
                         address(net, 1));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(),
                              command.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Gone once both devices have been sent for the image.
    auto deadline = Clock::now() + std::chrono::seconds(30 * kSlow);
    auto commanded = [&] {
        int n = 0;
        for (const auto &sim : f.sims)
            for (const Json &c : log_records(*sim, "connection"))
                n += c["upgrade"].type == Json::Type::object ? 1 : 0;
        return n;
    };
    while (commanded() < 2 && Clock::now() < deadline) {
        char chunk[4096];  // what it draws is read, so its writes never wait
        while (read(master, chunk, sizeof chunk) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(master);
    kill(pid, SIGHUP);
    int status = -1, raw = 0;
    while (Clock::now() < deadline + std::chrono::seconds(30 * kSlow)) {
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(status, 0);
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    for (const Json &e : report.items)
        EXPECT_EQ(e["outcome"].text, "upgraded") << e["reason"].text;
}

}  // namespace
