// tests/fleet/test_fleet_campaign.cpp: whole runs of nuv-fleet as a campaign
// on a real LAN needs it: looking without privilege, the upgrader found by
// its name, the brake and the canary, discover's words for what it finds, a
// device's history kept over a resume, the lists a spreadsheet writes, and a
// terminal of 80 columns. On loopback addresses of its own (127.0.232.0 to
// 127.0.235.255) and on LANs of network namespaces of its own
// (10.226.81.0/27 to 10.226.83.0/27, and one of loopback alone, as root).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <termios.h>

#include "tests/fleet/fleet_lan.h"
#include "tests/fleet/utf16_sample.h"

namespace fleettest {
namespace {

constexpr const char kPhoneOld[] = "4.0.3(b)";

std::vector<std::string> phone(const std::string &version, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--product-name",     "NUV-730",
                                     "--software-version", version,
                                     "--flash-seconds",    kFlashSeconds,
                                     "--fetch-delay-ms",   "50"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// inventory and discover deliver nothing: as user nobody, in a namespace
// where no user but root may bind the TFTP ports, they read and find the
// devices. An upgrade there is still refused before anything starts.
TEST(FleetCampaign, InventoryAndDiscoverNeedNoPrivilege)
{
    FleetLan lan(281);
    FLEET_LAN_OR_SKIP(lan);
    if (access(kAsNobody[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs setpriv: it runs nuv-fleet as nobody";
    NobodysCopies copies;
    ASSERT_TRUE(copies.ok());
    std::string dir = work_dir("campaign_nobody");
    ASSERT_FALSE(lan.add_device(2, phone(kPhoneOld), dir).ready_line().empty());
    ASSERT_FALSE(
        lan.add_device(3, phone(kPhoneOld, {"--password", "nobody-pw"}), dir).ready_line().empty());
    std::string list = copies.own() + "/devices.txt";
    write_file(list, lan.address(2) + "\n" + lan.address(3) + "\n");
    ASSERT_EQ(chown(list.c_str(), NobodysCopies::kNobody, NobodysCopies::kNobody), 0);
    const std::vector<std::string> env = {"NUV_FLEET_PASSWORD=nobody-pw"};

    auto inventory = lan.fleet({"inventory", list, "--report", copies.own() + "/inventory.json"},
                               dir, env, kAsNobody, copies.fleet());
    ASSERT_EQ(inventory->wait(30.0 * kSlow), 0) << inventory->out() << inventory->err();
    Json report = read_report(copies.own() + "/inventory.json");
    ASSERT_EQ(report.items.size(), 2u);
    for (const Json &e : report.items) {
        EXPECT_EQ(e["outcome"].text, "read") << e["reason"].text;
        EXPECT_EQ(e["software_version"].text, kPhoneOld);
    }

    auto discover = lan.fleet({"discover", lan.range(), "--list", copies.own() + "/found.txt"}, dir,
                              {}, kAsNobody, copies.fleet());
    ASSERT_EQ(discover->wait(30.0 * kSlow), 0) << discover->out() << discover->err();
    EXPECT_NE(discover->out().find("2 NUV devices (1 needs a password)"), std::string::npos)
        << discover->out();
    EXPECT_NE(file_bytes(copies.own() + "/found.txt").find(lan.address(2) + "  # NUV-730"),
              std::string::npos);

    auto upgrade = lan.fleet({"upgrade", list}, dir, env, kAsNobody, copies.fleet());
    ASSERT_EQ(upgrade->wait(30.0 * kSlow), 2) << upgrade->out() << upgrade->err();
    EXPECT_NE(upgrade->err().find("cannot serve the firmware: permission denied"),
              std::string::npos)
        << upgrade->err();
    for (int host : {2, 3})
        EXPECT_TRUE(log_records(*lan.device(host), "fetch").empty());
}

// `--program NAME` runs the program of that name beside nuv-fleet, whatever
// the current folder, before any other on PATH; else the first on PATH;
// never one of a folder PATH names relatively (".").
TEST(FleetCampaign, ABareProgramNameIsFoundBesideThenOnPath)
{
    const int net = 232;
    std::string dir = work_dir("campaign_program");
    Simulator sim(address(net, 2),
                  {"--port", "80", "--product-name", "NUV-2200", "--software-version",
                   kOlderAdapterVersion},
                  dir + "/device.sim");
    ASSERT_FALSE(sim.ready_line().empty());
    write_file(dir + "/devices.txt", address(net, 2) + "\n");
    // A decoy of the same name, which leaves a mark when it runs.
    std::string decoys = dir + "/decoys";
    mkdir(decoys.c_str(), 0755);
    std::string mark = dir + "/decoy-ran";
    unlink(mark.c_str());
    write_file(decoys + "/nuv-upgrade-adapter", "#!/bin/sh\ntouch '" + mark + "'\n");
    chmod((decoys + "/nuv-upgrade-adapter").c_str(), 0755);
    // nuv-fleet alone in a folder of its own.
    std::string alone = dir + "/alone";
    mkdir(alone.c_str(), 0755);
    std::filesystem::copy_file(NUV_FLEET, alone + "/nuv-fleet",
                               std::filesystem::copy_options::overwrite_existing);
    chmod((alone + "/nuv-fleet").c_str(), 0755);

    struct Case {
        const char *label;
        std::string fleet, path;
        int status;
        const char *program_path;  // in the report; null: refused
    };
    const std::string builds = folder_of(NUV_UPGRADE_ADAPTER);
    const Case cases[] = {
        {"beside_before_path", NUV_FLEET, decoys + ":/usr/bin:/bin", 0, NUV_UPGRADE_ADAPTER},
        {"then_on_path", alone + "/nuv-fleet", "/nonexistent:" + builds, 0, NUV_UPGRADE_ADAPTER},
        {"in_neither", alone + "/nuv-fleet", "/usr/bin:/bin", 2, nullptr},
        {"never_a_relative_folder", alone + "/nuv-fleet", ".:decoys:/usr/bin", 2, nullptr},
    };
    // From the folder that holds the decoys, not the programs'.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::filesystem::copy_file(decoys + "/nuv-upgrade-adapter", dir + "/nuv-upgrade-adapter",
                               std::filesystem::copy_options::overwrite_existing);
    chmod((dir + "/nuv-upgrade-adapter").c_str(), 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        unlink((dir + "/report.json").c_str());
        FleetRun run({"inventory", "devices.txt", "--program", "nuv-upgrade-adapter", "--report",
                      "report.json"},
                     address(net, 1), dir, "/dev/null", {"PATH=" + c.path}, {}, c.fleet);
        ASSERT_EQ(run.wait(30.0 * kSlow), c.status) << run.out() << run.err();
        EXPECT_NE(access(mark.c_str(), F_OK), 0) << "a decoy ran";
        if (c.program_path == nullptr) {
            EXPECT_NE(run.err().find("cannot start nuv-upgrade-adapter: it is neither beside "
                                     "nuv-fleet (in " +
                                     alone + ") nor on PATH"),
                      std::string::npos)
                << run.err();
            continue;
        }
        EXPECT_NE(run.out().find("program: nuv-upgrade-adapter, NUV-1200/2200 Firmware Upgrade"),
                  std::string::npos)
            << run.out();
        Json report = read_report(dir + "/report.json");
        ASSERT_EQ(report.items.size(), 1u);
        EXPECT_EQ(report.items[0]["outcome"].text, "read");
        EXPECT_EQ(report.items[0]["program_path"].text, c.program_path);
    }
    ASSERT_EQ(chdir(before), 0);
}

// The lines of `text` that hold `what`.
std::vector<std::string> lines_with(const std::string &text, const std::string &what)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find(what) != std::string::npos)
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

// discover's words: a NUV behind a password is found (its own value, no
// failure) in the report and the progress lines; a host that takes the
// connection but never answers is "no answer", counted apart from the web
// servers, and costs the run only discover's short limit.
TEST(FleetCampaign, DiscoverFindsAPasswordDeviceAndTellsASilentHostApart)
{
    FleetLan lan(282);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("campaign_discover");
    ASSERT_FALSE(lan.add_device(2, phone(kPhoneOld), dir).ready_line().empty());
    ASSERT_FALSE(
        lan.add_device(3, phone(kPhoneOld, {"--password", "found-pw"}), dir).ready_line().empty());
    SilentServer silent;
    ASSERT_TRUE(lan.add_plain_server(4, silent));
    PlainWebServer web;
    ASSERT_TRUE(lan.add_plain_server(5, web));

    auto run = lan.fleet({"discover", lan.range(), "--list", dir + "/found.txt", "--report",
                          dir + "/found.json"},
                         dir);
    ASSERT_EQ(run->wait(30.0 * kSlow), 0) << run->out() << run->err();
    std::printf("fleet-report: discover of a /27 with a host that never answers took %.2f s\n",
                run->seconds());
    // The TCP pass waits 1 s for the empty addresses; then the silent host
    // is given 3 s.
    EXPECT_LT(run->seconds(), (1 + 3 + 1.5) * kSlow);
    EXPECT_GE(silent.accepted(), 2) << "the TCP pass and the program's request";
    std::string out = run->out();
    EXPECT_NE(out.find("30 addresses: 2 NUV devices (1 needs a password), 1 other web server, 1 "
                       "with no answer, 26 without one"),
              std::string::npos)
        << out;

    // The progress lines: found, not failed; no list was given to discover.
    std::vector<std::string> protected_lines = lines_with(out, lan.address(3) + " ");
    ASSERT_FALSE(protected_lines.empty()) << out;
    EXPECT_NE(protected_lines.back().find("password needed"), std::string::npos) << out;
    for (const std::string &line : protected_lines) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        EXPECT_EQ(line.find("list"), std::string::npos) << line;
    }
    std::vector<std::string> silent_lines = lines_with(out, lan.address(4) + " ");
    ASSERT_FALSE(silent_lines.empty()) << out;
    EXPECT_NE(silent_lines.back().find("no answer"), std::string::npos) << out;
    std::size_t table = out.find("ADDRESS ");
    ASSERT_NE(table, std::string::npos) << out;
    std::vector<std::string> silent_row = lines_with(out.substr(table), lan.address(4) + " ");
    ASSERT_EQ(silent_row.size(), 1u) << out;
    EXPECT_EQ(silent_row[0].substr(silent_row[0].size() - 9), "no answer");

    Json report = read_report(dir + "/found.json");
    ASSERT_EQ(report.items.size(), 2u) << "the devices found, and nothing else";
    const Json *nuv = entry_for(report, lan.address(2));
    const Json *locked = entry_for(report, lan.address(3));
    ASSERT_TRUE(nuv != nullptr && locked != nullptr);
    EXPECT_EQ((*nuv)["found"].text, "NUV");
    EXPECT_EQ((*nuv)["outcome"].text, "read");
    EXPECT_EQ((*locked)["found"].text, "password needed");
    EXPECT_EQ((*locked)["outcome"].text, "password needed");
    EXPECT_EQ((*locked)["judgment"].text, "password needed");
    EXPECT_EQ((*locked)["failure_text"].type, Json::Type::null) << (*locked)["failure_text"].text;
    EXPECT_EQ((*locked)["reason"].type, Json::Type::null) << (*locked)["reason"].text;
    std::string list = file_bytes(dir + "/found.txt");
    EXPECT_NE(list.find(lan.address(3) + "  # password needed"), std::string::npos) << list;
    EXPECT_EQ(list.find(lan.address(4)), std::string::npos) << list;
}

// Kills `run` (SIGKILL) as soon as its report says the device's image went
// out whole: the cut a resume must then take as this campaign's start.
void kill_once_delivered(FleetRun &run, const std::string &report)
{
    auto deadline = Clock::now() + std::chrono::seconds(30 * kSlow);
    while (first_outcome(report) != "delivered" && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(first_outcome(report), "delivered") << run.out() << run.err();
    run.signal(SIGKILL);
    ASSERT_EQ(run.wait(10.0 * kSlow), 128 + SIGKILL);
}

// nuv-fleet killed outright in the flash wait, after the delivery: the
// report says `delivered`. The resume finds the device at the new version:
// it is `upgraded` from the version it had before, since the first run's
// start, marked resumed, and took its image once.
TEST(FleetCampaign, AKillInTheFlashWaitThenAResumeKeepsTheUpgradesHistory)
{
    const int net = 234;
    std::string dir = work_dir("campaign_resume_history");
    Fleet f =
        start_devices({{"phone", phone(kPhoneOld), nullptr, "", nullptr, nullptr, true}}, net, dir);
    write_file(dir + "/devices.txt", f.list);
    const std::string report = dir + "/upgrade.json";
    FleetRun first({"upgrade", dir + "/devices.txt", "--report", report}, address(net, 1), dir);
    kill_once_delivered(first, report);
    if (HasFatalFailure())
        return;
    Json cut = read_report(report);
    ASSERT_EQ(cut.items.size(), 1u);
    EXPECT_EQ(cut.items[0]["last_stage"].text, "flashing");
    // The device writes its flash and comes back with the new version.
    auto flashed = [&] {
        for (const Json &e : log_records(*f.sims[0], "flash"))
            if (e["phase"].text == "end")
                return true;
        return false;
    };
    auto deadline = Clock::now() + std::chrono::seconds(20 * kSlow);
    while (!flashed() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(flashed());

    FleetRun second({"upgrade", dir + "/devices.txt", "--resume", report, "--report", report},
                    address(net, 1), dir);
    ASSERT_EQ(second.wait(30.0 * kSlow), 0) << second.out() << second.err();
    EXPECT_NE(second.out().find("resume: 0 devices done in " + report +
                                ", not started again; 1 started then, checked now; 0 rows"),
              std::string::npos)
        << second.out();
    EXPECT_NE(second.out().find("upgraded (delivered in an earlier run)"), std::string::npos)
        << second.out();
    Json done = read_report(report);
    ASSERT_EQ(done.items.size(), 1u);
    const Json &e = done.items[0];
    EXPECT_EQ(e["outcome"].text, "upgraded");
    EXPECT_EQ(e["version_before"].text, kPhoneOld);
    EXPECT_EQ(e["version_after"].text, "4.1.12(a)");
    EXPECT_EQ(e["started_at"].text, cut.items[0]["started_at"].text);
    EXPECT_GT(e["ended_at"].text, cut.items[0]["started_at"].text);
    EXPECT_TRUE(e["resumed"].boolean);
    EXPECT_EQ(log_records(*f.sims[0], "fetch").size(), 1u) << "one image, in the first run";
}

// Two runs at once on one report: the second, given the same list and
// report, ends at once with status 2 and one line that names the run
// holding the report, writes no file and reaches no device; discover given
// the first's CSV report as its --list is refused alike. The first upgrades
// every device once and its report is whole.
TEST(FleetCampaign, ASecondRunOnTheSameReportIsRefusedAndTouchesNothing)
{
    const int net = 244;
    std::string dir = work_dir("campaign_one_run_per_report");
    std::string second_dir = work_dir("campaign_one_run_per_report/second");
    Fleet f = start_devices({{"a", phone(kPhoneOld, {"--fetch-delay-ms", "1500"}), nullptr, "",
                              nullptr, nullptr, true},
                             {"b", phone(kPhoneOld, {"--fetch-delay-ms", "1500"}), nullptr, "",
                              nullptr, nullptr, true}},
                            net, dir);
    write_file(dir + "/devices.txt", f.list);
    const std::string report = dir + "/upgrade.json";
    const std::string csv = dir + "/upgrade.csv";
    FleetRun first({"upgrade", dir + "/devices.txt", "--report", report, "--report", csv},
                   address(net, 1), dir);
    auto deadline = Clock::now() + std::chrono::seconds(20 * kSlow);
    // Both reports written with every device listed, none started.
    while ((first_outcome(report).empty() || file_bytes(csv).empty()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(first_outcome(report), "") << first.out() << first.err();
    // The files of the runs (the simulators write their logs and images
    // beside them).
    auto run_files = [&] {
        std::vector<std::string> out;
        for (const std::string &name : files_in(dir))
            for (const char *end : {".json", ".csv", ".txt", ".lock"})
                if (name.size() > std::strlen(end) &&
                    name.compare(name.size() - std::strlen(end), std::string::npos, end) == 0)
                    out.push_back(name);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> kHeld = {dir + "/devices.txt", csv, csv + ".lock", report,
                                            report + ".lock"};
    ASSERT_EQ(run_files(), kHeld);

    const std::vector<std::vector<std::string>> kSeconds = {
        {"upgrade", dir + "/devices.txt", "--report", report},
        {"upgrade", dir + "/devices.txt", "--report", second_dir + "/own.json", "--report", csv},
        {"discover", address(net, 2) + "/32", "--list", csv}};
    for (const std::vector<std::string> &args : kSeconds) {
        SCOPED_TRACE(args.back());
        FleetRun second(args, address(net, 1), second_dir);
        ASSERT_EQ(second.wait(5.0 * kSlow), 2) << second.out() << second.err();
        EXPECT_LT(second.seconds(), 2.0 * kSlow);
        std::string held = " is in use by another nuv-fleet run (process ";
        EXPECT_NE(second.err().find("nuv-fleet: " + args.back() + held), std::string::npos)
            << second.err();
        EXPECT_NE(second.err().find(", started 20"), std::string::npos) << second.err();
        std::string err = second.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(second.out(), "");
        EXPECT_EQ(run_files(), kHeld);
        std::vector<std::string> second_files = files_in(second_dir);
        std::sort(second_files.begin(), second_files.end());
        EXPECT_EQ(second_files,
                  (std::vector<std::string>{second_dir + "/fleet.err", second_dir + "/fleet.out"}));
    }
    ASSERT_EQ(first.wait(60.0 * kSlow), 0) << first.out() << first.err();
    Json done = read_report(report);
    ASSERT_EQ(done.items.size(), 2u) << file_bytes(report);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(done.items[i]["address"].text, address(net, static_cast<int>(i) + 2));
        EXPECT_EQ(done.items[i]["outcome"].text, "upgraded");
        EXPECT_EQ(log_records(*f.sims[i], "fetch").size(), 1u) << "one image, from the first run";
    }
    EXPECT_EQ(csv_rows(file_bytes(csv)).size(), 3u) << file_bytes(csv);
    // The locks went with the run.
    EXPECT_EQ(run_files(), (std::vector<std::string>{dir + "/devices.txt", csv, report}));
}

// nuv-fleet killed as soon as the image went out, and resumed at once,
// while the device still writes its flash (its web server is away): the
// device is not judged from that silence. The resume waits out the flash
// (--flash-wait) and asks again: `upgraded` from the old version, one image.
TEST(FleetCampaign, AResumeWhileTheDeviceStillWritesItsFlashWaitsForIt)
{
    const int net = 241;
    std::string dir = work_dir("campaign_resume_flashing");
    Fleet f = start_devices({{"phone", phone(kPhoneOld, {"--flash-seconds", "5"}), nullptr, "",
                              nullptr, nullptr, true}},
                            net, dir);
    write_file(dir + "/devices.txt", f.list);
    const std::string report = dir + "/upgrade.json";
    FleetRun first({"upgrade", dir + "/devices.txt", "--report", report}, address(net, 1), dir);
    kill_once_delivered(first, report);
    if (HasFatalFailure())
        return;

    FleetRun second({"upgrade", dir + "/devices.txt", "--resume", report, "--report", report,
                     "--connect-limit", "2", "--flash-wait", "6"},
                    address(net, 1), dir);
    ASSERT_EQ(second.wait(60.0 * kSlow), 0) << second.out() << second.err();
    // The first look met the flash; the device was asked again after it.
    EXPECT_EQ(lines_with(second.out(), " starting").size(), 2u) << second.out();
    Json done = read_report(report);
    ASSERT_EQ(done.items.size(), 1u);
    const Json &e = done.items[0];
    EXPECT_EQ(e["outcome"].text, "upgraded") << e["reason"].text;
    EXPECT_EQ(e["version_before"].text, kPhoneOld);
    EXPECT_EQ(e["version_after"].text, "4.1.12(a)");
    EXPECT_TRUE(e["resumed"].boolean);
    EXPECT_EQ(log_records(*f.sims[0], "fetch").size(), 1u) << "one image, in the first run";
}

// The round trip a technician makes with a spreadsheet: an inventory's CSV
// report (options given as --opt=value) is the list of the upgrade (-p,
// -r); a list saved as "CSV UTF-8" (a byte-order mark, a header, CR LF, a
// password with a '#' the spreadsheet does not quote) reads its device.
// An address where the file is expected says how to give it.
TEST(FleetCampaign, ListsASpreadsheetWritesAreTaken)
{
    const int net = 235;
    std::string dir = work_dir("campaign_spreadsheet");
    const std::string password = "pa#ss";
    Fleet f = start_devices({{"phone", phone(kPhoneOld), nullptr, "", nullptr, nullptr, true},
                             {"protected", phone(kPhoneOld, {"--password", password}),
                              password.c_str(), "", nullptr, nullptr, true}},
                            net, dir);
    write_file(dir + "/devices.txt", f.list);

    FleetRun inventory({"inventory", dir + "/devices.txt", "--parallel=2",
                        "--report=" + dir + "/inventory.csv"},
                       address(net, 1), dir);
    ASSERT_EQ(inventory.wait(30.0 * kSlow), 0) << inventory.out() << inventory.err();
    FleetRun upgrade({"upgrade", dir + "/inventory.csv", "-p", "2", "-r", dir + "/upgrade.json"},
                     address(net, 1), dir, "/dev/null", {"NUV_FLEET_PASSWORD=" + password});
    ASSERT_EQ(upgrade.wait(60.0 * kSlow), 0) << upgrade.out() << upgrade.err();
    Json report = read_report(dir + "/upgrade.json");
    ASSERT_EQ(report.items.size(), 2u);
    for (int host : {2, 3}) {
        const Json *e = entry_for(report, address(net, host));
        ASSERT_NE(e, nullptr) << host;
        EXPECT_EQ((*e)["outcome"].text, "upgraded") << (*e)["reason"].text;
        EXPECT_EQ((*e)["line"].number, host) << "the report's own row of the device";
    }

    write_file(dir + "/sheet.csv",
               "\xEF\xBB\xBF"
               "Address,Password,Room\r\n" +
                   address(net, 3) + "," + password + ",2nd floor\r\n,,\r\n");
    FleetRun sheet({"inventory", dir + "/sheet.csv", "--report", dir + "/sheet.json"},
                   address(net, 1), dir);
    ASSERT_EQ(sheet.wait(30.0 * kSlow), 0) << sheet.out() << sheet.err();
    report = read_report(dir + "/sheet.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "read") << report.items[0]["reason"].text;

    struct Hint {
        std::string argument, says;
    };
    const Hint hints[] = {
        {address(net, 9), "    echo " + address(net, 9) + " | nuv-fleet inventory -\n"},
        {"127.0.235.0/28", "    nuv-fleet discover 127.0.235.0/28 --list devices.txt\n"},
    };
    for (const Hint &h : hints) {
        FleetRun wrong({"inventory", h.argument}, address(net, 1), dir);
        ASSERT_EQ(wrong.wait(10.0 * kSlow), 2) << wrong.err();
        EXPECT_NE(wrong.err().find(h.says), std::string::npos) << wrong.err();
    }
}

// Lists as spreadsheets and Windows editors save them, each with the
// protected device's password in a cell: those read reach the device with
// it; those refused say why in one line a file or a line; and no output,
// log or report of any of them holds the password.
TEST(FleetCampaign, ListsInEverySavedFormKeepTheirPasswordsToThemselves)
{
    const int net = 245;
    std::string dir = work_dir("campaign_list_forms");
    const std::string password = "Zq9,pass";
    Fleet f = start_devices({{"protected", phone(kPhoneOld, {"--password", password}), nullptr, "",
                              nullptr, nullptr, true}},
                            net, dir);
    const std::string device = address(net, 2);
    struct Form {
        const char *label;
        std::string text;
        int status;
        std::string says;  // in standard error when refused
    };
    const Form kForms[] = {
        {"semicolons", "Room;Address;Password\r\nHall 1;" + device + ";" + password + "\r\n", 0,
         ""},
        {"tabs_utf16", utf16("Address\tPassword\r\n" + device + "\t" + password + "\r\n", true), 0,
         ""},
        {"lone_cr", "address,password\r" + device + ",\"" + password + "\"\r", 0, ""},
        {"semicolons_without_header", device + ";" + password + "\n", 2,
         ":1: '" + device + "***' is not an IPv4 address"},
        {"utf16_without_mark",
         utf16("address,password\n" + device + ",\"" + password + "\"\n", false).substr(2), 2,
         ":1: the file holds a NUL byte"},
        {"bad_address", "Address;Password\r\n10.1.0.300;" + password + "\r\n", 2,
         ":2: '10.1.0.300' is not an IPv4 address"},
        {"columns_swapped", "Password;Address\n" + device + ";\"" + password + "\"\n", 2,
         ":2: '***' is not an IPv4 address"},
    };
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.label);
        std::string run_dir = work_dir(std::string("campaign_list_forms/") + form.label);
        std::string list = run_dir + "/devices.csv";
        write_file(list, form.text);
        FleetRun run({"inventory", list, "--report", run_dir + "/report.json", "--report",
                      run_dir + "/report.csv", "--log-dir", run_dir + "/logs"},
                     address(net, 1), run_dir);
        ASSERT_EQ(run.wait(30.0 * kSlow), form.status) << run.out() << run.err();
        if (form.status == 0) {
            Json report = read_report(run_dir + "/report.json");
            ASSERT_EQ(report.items.size(), 1u);
            EXPECT_EQ(report.items[0]["outcome"].text, "read") << report.items[0]["reason"].text;
        } else {
            std::string err = run.err();
            EXPECT_NE(err.find(list + form.says), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "a line and 'nothing "
                                                                      "was started': "
                                                                   << err;
        }
        std::vector<std::string> written = files_in(run_dir);
        std::vector<std::string> logs = files_in(run_dir + "/logs");
        written.insert(written.end(), logs.begin(), logs.end());
        for (const std::string &path : written) {
            if (path != list && std::filesystem::is_regular_file(path)) {
                EXPECT_EQ(file_bytes(path).find("Zq9"), std::string::npos) << path;
            }
        }
    }
}

// The lines a terminal shows of what was written to it, the view's own
// moves (CR, cursor up N, erase below) taken out: each frame's lines and
// each line after it.
std::vector<std::string> terminal_lines(const std::string &written)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < written.size(); ++i) {
        char c = written[i];
        if (c == '\x1b' && i + 1 < written.size() && written[i + 1] == '[') {
            i += 2;
            while (i < written.size() &&
                   (std::isdigit(static_cast<unsigned char>(written[i])) || written[i] == ';'))
                ++i;
            continue;  // the final letter of the sequence
        }
        if (c == '\r' || c == '\n') {
            if (!lines.back().empty())
                lines.emplace_back();
            continue;
        }
        lines.back() += c;
    }
    return lines;
}

// How many columns a line of UTF-8 takes: one a character.
std::size_t columns_of(const std::string &line)
{
    std::size_t n = 0;
    for (char c : line)
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    return n;
}

// Every line the terminal got fits its 80 columns; what does not is named.
void expect_80_columns(const std::string &written, const char *what)
{
    for (const std::string &line : terminal_lines(written))
        EXPECT_LE(columns_of(line), 80u) << what << ": " << line;
}

// The whole loop on a terminal of 80 columns by 24 rows, on a LAN with
// long texts (a password device without its password, another family, a
// printer, a host that never answers, a long product name): discover,
// inventory, and an upgrade stopped by two Ctrl-C. No line of the view,
// the tables or the notices is longer than 80; each table has one line a
// device; the notices say all they mean.
TEST(FleetCampaign, OnA80ColumnTerminalNoLineIsLonger)
{
    FleetLan lan(283);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("campaign_80_columns");
    std::vector<std::string> mac = {"--mac-address", "00:0E:08:12:34:56"};
    auto device = [&](int host, std::vector<std::string> args) {
        args.insert(args.end(), mac.begin(), mac.end());
        ASSERT_FALSE(lan.add_device(host, args, dir).ready_line().empty()) << host;
    };
    device(2, phone(kPhoneOld, {"--serial-number", "FM5000123456789012345678901234567890"}));
    device(3, phone(kPhoneOld));
    device(4, phone(kPhoneOld, {"--password", "not-in-the-list"}));
    device(5, {"--product-name", "NUV-2200", "--software-version", kOlderAdapterVersion});
    device(6, {"--product-name", "LaserJet Pro MFP M428fdw with a name longer than a column"});
    device(7, phone(kPhoneOld, {"--fetch-delay-ms", "600000"}));
    SilentServer silent;
    ASSERT_TRUE(lan.add_plain_server(8, silent));

    PtyRun discover;
    start_on_pty(lan, discover, {"discover", lan.range(), "--list", dir + "/found.txt"}, 80, 24);
    ASSERT_EQ(discover.wait(60.0 * kSlow), 0) << discover.seen;
    expect_80_columns(discover.seen, "discover");
    EXPECT_NE(discover.seen.find("no answer"), std::string::npos) << discover.seen;

    PtyRun inventory;
    start_on_pty(lan, inventory, {"inventory", dir + "/found.txt"}, 80, 24);
    ASSERT_EQ(inventory.wait(60.0 * kSlow), 1) << inventory.seen;
    expect_80_columns(inventory.seen, "inventory");

    PtyRun upgrade;
    start_on_pty(lan, upgrade, {"upgrade", dir + "/found.txt", "--parallel", "2"}, 80, 24);
    // .7 waits for a fetch that never comes; the others have ended.
    ASSERT_TRUE(upgrade.read_until("waiting", 60.0 * kSlow)) << upgrade.seen;
    ASSERT_EQ(write(upgrade.master, "\x03", 1), 1);
    ASSERT_TRUE(upgrade.read_until("no new starts, the running finish; Ctrl-C again cancels them",
                                   10.0 * kSlow))
        << upgrade.seen;
    ASSERT_EQ(write(upgrade.master, "\x03", 1), 1);
    ASSERT_EQ(upgrade.wait(60.0 * kSlow), 1) << upgrade.seen;
    expect_80_columns(upgrade.seen, "upgrade");
    EXPECT_NE(upgrade.seen.find("cancelling the running; Ctrl-C again kills them"),
              std::string::npos)
        << upgrade.seen;

    // The final tables: after the last frame, one line a device.
    for (const PtyRun *run : {&discover, &inventory, &upgrade}) {
        std::string table = run->seen.substr(run->seen.rfind("\x1b[J") + 3);
        std::size_t rows = 0;
        for (const std::string &line : terminal_lines(table))
            rows += line.rfind(lan.address(0).substr(0, 10), 0) == 0 ? 1 : 0;
        EXPECT_EQ(rows, run == &discover ? 7u : 5u) << table;
        EXPECT_NE(table.find("ADDRESS"), std::string::npos) << table;
    }
}

// UDP ports `first`..`last` of every address, held in the calling thread's
// namespace as another program would hold them; closed at the end.
class HeldPorts {
public:
    HeldPorts() = default;
    ~HeldPorts()
    {
        for (int fd : fds_)
            close(fd);
    }
    HeldPorts(const HeldPorts &) = delete;
    HeldPorts &operator=(const HeldPorts &) = delete;
    bool hold(int first, int last)
    {
        for (int port = first; port <= last; ++port) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<uint16_t>(port));
            at.sin_addr.s_addr = htonl(INADDR_ANY);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
                if (fd >= 0)
                    close(fd);
                return false;
            }
            fds_.push_back(fd);
        }
        return true;
    }

private:
    std::vector<int> fds_;
};

// Another program holds TFTP ports of this PC (a second nuv-fleet, the
// upgraders of a killed run). The devices past the free ports wait for
// one and are started again as ports free up: that is the PC running
// short, never a device's failure, so --max-failures 1 never fires. With
// every port held the run says so and waits, failing no device, until the
// person's Ctrl-C. In a network namespace of the test's own (the ports
// are the machine's otherwise), on its loopback.
TEST(FleetCampaign, DevicesWaitForAFreeTftpPortAndTheBrakeNeverFires)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes a network namespace";
    lan::Hosts hosts(84);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    const int net = 239;
    std::string dir = work_dir("campaign_ports_short");
    std::string why;
    HeldPorts held;
    std::unique_ptr<Fleet> f;
    std::unique_ptr<FleetRun> run;
    bool holding = false;
    ASSERT_TRUE(lan::in_namespace(
        hosts.pc(),
        [&] {
            holding = held.hold(69, 163);  // 95 of 69..168: five stay free
            f = std::make_unique<Fleet>(
                start_devices(phones(20, {"--software-version", kPhoneOld}), net, dir));
            write_file(dir + "/devices.txt", f->list);
            run = std::make_unique<FleetRun>(
                std::vector<std::string>{"upgrade", dir + "/devices.txt", "--parallel", "10",
                                         "--max-failures", "1", "--report", dir + "/report.json"},
                address(net, 1), dir);
        },
        why))
        << why;
    ASSERT_TRUE(holding);
    ASSERT_EQ(run->wait(120.0 * kSlow), 0) << run->out() << run->err();
    EXPECT_NE(run->out().find("wait for a free TFTP port"), std::string::npos) << run->out();
    EXPECT_EQ(run->out().find("no new starts"), std::string::npos) << run->out();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        const Json &e = report.items[i];
        SCOPED_TRACE(e["address"].text);
        EXPECT_EQ(e["outcome"].text, "upgraded") << e["reason"].text;
        EXPECT_EQ(e["version_before"].text, kPhoneOld);
        EXPECT_EQ(log_records(*f->sims[i], "fetch").size(), 1u) << "one image, once";
    }

    // Every port held: nothing can be delivered, and nothing fails.
    std::string all_dir = work_dir("campaign_ports_none");
    HeldPorts rest;
    std::unique_ptr<Fleet> fresh;
    ASSERT_TRUE(lan::in_namespace(
        hosts.pc(),
        [&] {
            holding = rest.hold(164, 168);
            fresh = std::make_unique<Fleet>(
                start_devices(phones(2, {"--software-version", kPhoneOld}), net + 1, all_dir));
            write_file(all_dir + "/devices.txt", fresh->list);
            run = std::make_unique<FleetRun>(
                std::vector<std::string>{"upgrade", all_dir + "/devices.txt", "--parallel", "2",
                                         "--max-failures", "1", "--report",
                                         all_dir + "/report.json"},
                address(net, 1), all_dir);
        },
        why))
        << why;
    ASSERT_TRUE(holding);
    ASSERT_TRUE(run->wait_for_lines("2 devices wait for a free TFTP port", "", 1, 30.0 * kSlow))
        << run->out() << run->err();
    // Still waiting a while later: no device given up, no brake.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(run->wait(0), -1) << run->out();
    Json waiting = read_report(all_dir + "/report.json");
    ASSERT_EQ(waiting.items.size(), 2u);
    for (const Json &e : waiting.items) {
        EXPECT_EQ(e["outcome"].text, "not started");
        EXPECT_NE(e["reason"].text.find("waiting for a free TFTP port"), std::string::npos)
            << e["reason"].text;
    }
    run->interrupt();
    EXPECT_NE(run->wait(30.0 * kSlow), -1) << run->out() << run->err();
    Json stopped = read_report(all_dir + "/report.json");
    ASSERT_EQ(stopped.items.size(), 2u);
    for (const Json &e : stopped.items) {
        EXPECT_EQ(e["outcome"].text, "not started") << e["reason"].text;
        EXPECT_NE(e["reason"].text.find("no TFTP port was free"), std::string::npos)
            << e["reason"].text;
    }
    EXPECT_EQ(run->out().find("stopped after"), std::string::npos) << run->out();
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(log_records(*fresh->sims[i], "fetch").empty()) << "nothing was delivered";
}

struct BrakeCase {
    const char *label;
    int net;  // loopback 127.0.NET.0/24: ctest runs the cases side by side
    std::vector<std::string> options;
    std::vector<const char *> kinds;     // of the devices, in list order
    std::vector<const char *> outcomes;  // what each ended with
    const char *reason;                  // of the devices not started; ADDRESS: the first's
    int status;
    const char *field;  // the report's field that names the option, and its value
    double value;
};

// A device of `kind`: "good" (a phone to upgrade), "failing" (nothing
// listens: No Response From NUV), "adapter" (another family).
std::vector<std::string> device_of(const std::string &kind)
{
    if (kind == "failing")
        return {"--refuse"};
    if (kind == "adapter")
        return {"--product-name", "NUV-2200"};
    return phone(kPhoneOld);
}

class FleetBrake : public ::testing::TestWithParam<BrakeCase> {};

// The brake stops new starts once its number of devices failed; the canary
// lets the rest start only once its devices are upgraded. A device not
// started is never contacted; the report names the option in each row.
TEST_P(FleetBrake, StartsNoDeviceItShouldNot)
{
    const BrakeCase &c = GetParam();
    const int net = c.net;
    std::string dir = work_dir(std::string("campaign_brake_") + c.label);
    std::vector<DeviceCase> cases;
    for (const char *kind : c.kinds)
        cases.push_back({kind, device_of(kind), nullptr, "", nullptr, nullptr, false});
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    std::vector<std::string> args = {"upgrade", dir + "/devices.txt", "--report",
                                     dir + "/report.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    FleetRun run(args, address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), c.status) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), c.kinds.size());
    std::string reason = fill_in(c.reason, "ADDRESS", address(net, 2));
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
        const Json &e = report.items[i];
        SCOPED_TRACE(e["address"].text);
        EXPECT_EQ(e["outcome"].text, c.outcomes[i]) << e["reason"].text;
        EXPECT_EQ(e[c.field].number, c.value);
        bool started = std::string(c.outcomes[i]) != "not started";
        if (!started) {
            EXPECT_EQ(e["reason"].text, reason);
            EXPECT_TRUE(log_records(*f.sims[i], "connection").empty()) << "it was contacted";
        }
        bool upgraded = std::string(c.outcomes[i]) == "upgraded";
        EXPECT_EQ(log_records(*f.sims[i], "fetch").size(), upgraded ? 1u : 0u);
    }
    if (*c.reason != '\0') {
        EXPECT_NE(run.out().find("nuv-fleet: " + reason + ": no new starts"), std::string::npos)
            << run.out();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Campaign, FleetBrake,
    ::testing::Values(BrakeCase{"max_failures_1",
                                233,
                                {"--max-failures", "1", "-p", "1"},
                                {"failing", "failing", "good"},
                                {"failed", "not started", "not started"},
                                "stopped after 1 failure (--max-failures 1)",
                                1,
                                "max_failures",
                                1},
                      BrakeCase{"max_failures_2",
                                236,
                                {"--max-failures=2", "--parallel=1"},
                                {"failing", "failing", "good"},
                                {"failed", "failed", "not started"},
                                "stopped after 2 failures (--max-failures 2)",
                                1,
                                "max_failures",
                                2},
                      BrakeCase{"canary_fails",
                                237,
                                {"--canary", "1"},
                                {"failing", "good", "good"},
                                {"failed", "not started", "not started"},
                                "the canary failed (ADDRESS: failed)",
                                1,
                                "canary",
                                1},
                      // A device left alone proves nothing of the image: the next is the
                      // canary, and once it is upgraded the rest start.
                      BrakeCase{"canary_passes",
                                238,
                                {"--canary", "1"},
                                {"adapter", "good", "good"},
                                {"skipped", "upgraded", "upgraded"},
                                "",
                                0,
                                "canary",
                                1}),
    [](const ::testing::TestParamInfo<BrakeCase> &info) { return info.param.label; });

}  // namespace
}  // namespace fleettest
