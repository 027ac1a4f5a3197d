// tests/fleet/test_fleet_discover.cpp: nuv-fleet's discover, the run from its
// list to a whole upgrade with the password from the environment, --resume
// after a run cut short and with rows it cannot believe, and --ask-password
// on a pseudo-terminal; on LANs of network namespaces of their own
// (fleet_lan.h), or on loopback addresses where no range is swept.
#include <map>
#include <termios.h>

#include "tests/fleet/fleet_lan.h"

namespace fleettest {
namespace {

constexpr const char kLanPassword[] = "lan-secret-26";
constexpr int kFirstDevice = 2, kLastDevice = 21, kWebServer = 22;

bool needs_password(int host) { return host % 4 == 0; }

std::vector<std::string> phone_args(int host)
{
    std::vector<std::string> args = {"--product-name",     "NUV-730",
                                     "--software-version", "4.0.3(b)",
                                     "--serial-number",    "SN-LAN-" + std::to_string(host),
                                     "--flash-seconds",    kFlashSeconds,
                                     "--fetch-delay-ms",   "50"};
    if (needs_password(host))
        args.insert(args.end(), {"--password", kLanPassword});
    return args;
}

// Twenty phones at .2 to .21 (every fourth behind a password) and a web
// server that is not a NUV at .22; .23 to .30 hold nothing.
void start_twenty(FleetLan &lan, PlainWebServer &web, const std::string &dir)
{
    for (int host = kFirstDevice; host <= kLastDevice; ++host)
        ASSERT_FALSE(lan.add_device(host, phone_args(host), dir).ready_line().empty()) << host;
    ASSERT_TRUE(lan.add_plain_server(kWebServer, web));
}

// The list's devices: address -> the comment after it.
std::map<std::string, std::string> list_entries(const std::string &text)
{
    std::map<std::string, std::string> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t mark = line.find("  # ");
        entries[line.substr(0, mark)] = mark == std::string::npos ? "" : line.substr(mark + 4);
    }
    return entries;
}

std::size_t connections_seen(const Simulator &sim) { return sim.log_lines().size(); }

TEST(FleetDiscover, FindsTheTwentyMarksThePasswordOnesLeavesTheRestOutAndStaysInItsRange)
{
    FleetLan lan(261);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("discover");
    PlainWebServer web;
    start_twenty(lan, web, dir);

    auto run = lan.fleet({"discover", lan.range(), "--list", dir + "/found.txt", "--report",
                          dir + "/found.json"},
                         dir);
    ASSERT_EQ(run->wait(30.0 * kSlow), 0) << run->out() << run->err();
    std::printf("fleet-report: discover of a /27 with 20 devices took %.2f s\n", run->seconds());
    EXPECT_LT(run->seconds(), 5.0 * kSlow);
    EXPECT_NE(run->out().find("30 addresses: 20 NUV devices (5 need a password), 1 other web "
                              "server, 9 without one"),
              std::string::npos)
        << run->out();
    EXPECT_GT(web.requests(), 0) << "the web server was read, then left out";

    std::string list_text = file_bytes(dir + "/found.txt");
    EXPECT_TRUE(mode_is_private(dir + "/found.txt"));
    std::map<std::string, std::string> found = list_entries(list_text);
    EXPECT_EQ(found.size(), 20u) << list_text;
    for (int host = kFirstDevice; host <= kLastDevice; ++host) {
        SCOPED_TRACE(lan.address(host));
        ASSERT_EQ(found.count(lan.address(host)), 1u) << list_text;
        EXPECT_EQ(found[lan.address(host)],
                  needs_password(host) ? "password needed" : "NUV-730 4.0.3(b)");
    }
    for (int host : {1, kWebServer, 23, 30})
        EXPECT_EQ(found.count(lan.address(host)), 0u) << lan.address(host);

    Json report = read_report(dir + "/found.json");
    ASSERT_EQ(report.items.size(), 20u);
    for (const Json &e : report.items) {
        int host = std::atoi(e["address"].text.c_str() + e["address"].text.rfind('.') + 1);
        SCOPED_TRACE(e["address"].text);
        if (needs_password(host)) {
            EXPECT_EQ(e["judgment"].text, "password needed");
            EXPECT_EQ(e["product_name"].type, Json::Type::null);
        } else {
            EXPECT_EQ(e["product_name"].text, "NUV-730");
            EXPECT_EQ(e["serial_number"].text, "SN-LAN-" + std::to_string(host));
            EXPECT_EQ(e["judgment"].text, "upgrade");
        }
    }

    // A narrower range reaches only its own addresses: .5 and .6 of .4/30
    // (its network and broadcast addresses left out) and .20 named alone.
    std::vector<std::size_t> before;
    for (int host = kFirstDevice; host <= kLastDevice; ++host)
        before.push_back(connections_seen(*lan.device(host)));
    int web_before = web.requests();
    std::string narrow_dir = work_dir("discover_narrow");
    auto narrow = lan.fleet({"discover", lan.address(4) + "/30", lan.address(20)}, narrow_dir);
    ASSERT_EQ(narrow->wait(30.0 * kSlow), 0) << narrow->out() << narrow->err();
    EXPECT_NE(narrow->out().find("3 addresses: 3 NUV devices"), std::string::npos) << narrow->out();
    for (int host = kFirstDevice; host <= kLastDevice; ++host) {
        bool inside = host == 5 || host == 6 || host == 20;
        std::size_t now = connections_seen(*lan.device(host));
        if (inside)
            EXPECT_GT(now, before[host - kFirstDevice]) << lan.address(host);
        else
            EXPECT_EQ(now, before[host - kFirstDevice]) << lan.address(host) << " is outside";
    }
    EXPECT_EQ(web.requests(), web_before);

    // Ctrl-C in the TCP pass (the empty addresses hold it for 1 s) ends it
    // at once, and nothing that answered is read.
    std::string stop_dir = work_dir("discover_stop");
    auto stopped = lan.fleet({"discover", lan.range()}, stop_dir);
    ASSERT_TRUE(stopped->wait_for_lines("program:", "", 1, 10.0 * kSlow)) << stopped->out();
    stopped->interrupt();
    auto interrupted = Clock::now();
    ASSERT_EQ(stopped->wait(10.0 * kSlow), 1) << stopped->out() << stopped->err();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - interrupted).count(), 0.9 * kSlow);
    EXPECT_NE(stopped->out().find("stopped (Ctrl-C) in the TCP pass: nothing was read"),
              std::string::npos)
        << stopped->out();
    EXPECT_EQ(web.requests(), web_before);
}

// Pages with the device's labels that are no NUV's: a printer that says
// "Product Name: LaserJet", and a page that names a NUV with a terminal's
// escape behind it. Each is another web server, shown with what it claims
// (escaped), and neither reaches the list.
TEST(FleetDiscover, APrinterPageWithTheLabelsIsNoNuv)
{
    FleetLan lan(271);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("discover_printer");
    ASSERT_FALSE(lan.add_device(2, phone_args(3), dir).ready_line().empty());
    ASSERT_FALSE(
        lan.add_device(3, {"--product-name", "LaserJet", "--software-version", "20230914"}, dir)
            .ready_line()
            .empty());
    ASSERT_FALSE(lan.add_device(4,
                                {"--product-name", "NUV-730\x1b]0;OWNED\x07", "--software-version",
                                 "4.0.3(b)"},
                                dir)
                     .ready_line()
                     .empty());
    PlainWebServer web;
    ASSERT_TRUE(lan.add_plain_server(5, web));

    auto run = lan.fleet({"discover", lan.range(), "--list", dir + "/found.txt", "--report",
                          dir + "/found.json"},
                         dir);
    ASSERT_EQ(run->wait(30.0 * kSlow), 0) << run->out() << run->err();
    std::string out = run->out();
    EXPECT_NE(out.find("30 addresses: 1 NUV device (0 need a password), 3 other web servers, 26 "
                       "without one"),
              std::string::npos)
        << out;
    // The table's rows: the address, then what the page claims.
    for (auto [host, claims] : {std::pair{3, "LaserJet "}, {4, "NUV-730\\x1B]0;OWNED\\x07 "}}) {
        std::size_t row = out.find(lan.address(host) + "  " + claims);
        ASSERT_NE(row, std::string::npos) << out;
        std::string line = out.substr(row, out.find('\n', row) - row);
        EXPECT_EQ(line.substr(line.size() - 9), "not a NUV") << line;
    }
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    std::map<std::string, std::string> found = list_entries(file_bytes(dir + "/found.txt"));
    ASSERT_EQ(found.size(), 1u) << file_bytes(dir + "/found.txt");
    EXPECT_EQ(found[lan.address(2)], "NUV-730 4.0.3(b)");
    Json report = read_report(dir + "/found.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["address"].text, lan.address(2));
}

// A wrapper around the upgrader that keeps the environment and the command
// line each program got, so the test can look for the password there.
std::string write_wrapper(const std::string &dir)
{
    std::string path = dir + "/upgrader-wrapper";
    write_file(path, "#!/bin/sh\nenv > \"" + dir + "/env.$$\"\nprintf '%s\\n' \"$0\" \"$@\" > \"" +
                         dir + "/args.$$\"\nexec " + NUV_UPGRADE + " \"$@\"\n");
    chmod(path.c_str(), 0755);
    return path;
}

// Each device took exactly one image, intact.
void expect_one_delivery_each(const std::vector<const Simulator *> &sims, const std::string &dir,
                              const std::string &image)
{
    for (const Simulator *sim : sims) {
        SCOPED_TRACE(sim->address());
        std::vector<Json> fetches = log_records(*sim, "fetch");
        ASSERT_EQ(fetches.size(), 1u);
        EXPECT_EQ(fetches[0]["result"].text, "ok");
        EXPECT_TRUE(file_bytes(dir + "/" + sim->address() + ".image") == image);
    }
}

TEST(FleetDiscover, ItsListWithThePasswordFromTheEnvironmentUpgradesAllTwenty)
{
    FleetLan lan(262);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("discover_upgrade");
    std::string logs = work_dir("discover_upgrade/logs");
    PlainWebServer web;
    start_twenty(lan, web, dir);
    auto found = lan.fleet({"discover", lan.range(), "--list", dir + "/found.txt"}, dir);
    ASSERT_EQ(found->wait(30.0 * kSlow), 0) << found->out() << found->err();

    std::string env = std::string("NUV_FLEET_PASSWORD=") + kLanPassword;
    auto run = lan.fleet({"upgrade", dir + "/found.txt", "--parallel", "20", "--program",
                          write_wrapper(dir), "--report", dir + "/upgrade.json", "--report",
                          dir + "/upgrade.csv", "--log-dir", logs},
                         dir, {env});
    ASSERT_EQ(run->wait(90.0 * kSlow), 0) << run->out() << run->err();
    Json report = read_report(dir + "/upgrade.json");
    ASSERT_EQ(report.items.size(), 20u);
    std::vector<const Simulator *> sims;
    for (const Json &e : report.items) {
        SCOPED_TRACE(e["address"].text);
        EXPECT_EQ(e["outcome"].text, "upgraded");
        EXPECT_EQ(e["version_after"].text, "4.1.12(a)");
        EXPECT_FALSE(e["resumed"].boolean);
    }
    for (int host = kFirstDevice; host <= kLastDevice; ++host)
        sims.push_back(lan.device(host));
    expect_one_delivery_each(sims, dir, file_bytes(NUV_RELEASE_IMAGE));

    // The password went only into the password screens: no report, log,
    // list, program's command line or environment holds it.
    EXPECT_GE(files_in(logs).size(), 20u);
    std::size_t environments = 0;
    for (const std::string &path : files_in(dir))
        environments += path.find("/env.") != std::string::npos ? 1 : 0;
    EXPECT_GE(environments, 21u) << "the probe and each device's program";
    EXPECT_EQ(files_holding(dir, kLanPassword), std::vector<std::string>{});
    EXPECT_EQ(files_holding(dir, "NUV_FLEET_PASSWORD"), std::vector<std::string>{});
    EXPECT_EQ(run->out().find(kLanPassword), std::string::npos);
    expect_no_sanitizer_reports(logs, *run);
}

// Phones at .2 to .7: the first three upgrade in the first run, the other
// three wait for a fetch that does not come until the second Ctrl-C
// cancels them; the resumed run upgrades those three (their devices now
// fetch) and one new to the list, and leaves the first three alone.
TEST(FleetResume, ARunCutShortIsFinishedWithoutAnImageTwice)
{
    FleetLan lan(263);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("resume");
    for (int host = 2; host <= 4; ++host)
        lan.add_device(host,
                       {"--product-name", "NUV-730", "--flash-seconds", kFlashSeconds,
                        "--fetch-delay-ms", "50"},
                       dir);
    for (int host = 5; host <= 7; ++host)
        lan.add_device(host, {"--product-name", "NUV-730", "--fetch-delay-ms", "600000"}, dir);
    std::string list;
    for (int host = 2; host <= 7; ++host)
        list += lan.address(host) + "\n";
    write_file(dir + "/devices.txt", list);

    auto first = lan.fleet({"upgrade", dir + "/devices.txt", "--parallel", "3", "--report",
                            dir + "/first.json"},
                           dir);
    ASSERT_TRUE(first->wait_for_lines(" upgraded", lan.address(0).substr(0, 10), 3, 60.0 * kSlow))
        << first->out();
    ASSERT_TRUE(first->wait_for_lines(" waiting", lan.address(0).substr(0, 10), 6, 30.0 * kSlow))
        << first->out();
    first->interrupt();
    ASSERT_TRUE(first->wait_for_lines("no new starts", "Ctrl-C again", 1, 10.0 * kSlow))
        << first->out();
    first->interrupt();
    ASSERT_EQ(first->wait(30.0 * kSlow), 1) << first->out() << first->err();
    Json cut = read_report(dir + "/first.json");
    ASSERT_EQ(cut.items.size(), 6u);
    for (int host = 2; host <= 7; ++host)
        EXPECT_EQ((*entry_for(cut, lan.address(host)))["outcome"].text,
                  host <= 4 ? "upgraded" : "cancelled")
            << lan.address(host);

    // The waiting devices now fetch; .4 leaves the list (its row is kept,
    // as the earlier report's) and .8 joins it.
    std::vector<const Simulator *> fresh;
    for (int host = 5; host <= 7; ++host)
        fresh.push_back(&lan.restart_device(*lan.device(host),
                                            {"--product-name", "NUV-730", "--flash-seconds",
                                             kFlashSeconds, "--fetch-delay-ms", "50"},
                                            dir, lan.address(host) + ".second.sim"));
    fresh.push_back(&lan.add_device(8,
                                    {"--product-name", "NUV-730", "--flash-seconds", kFlashSeconds,
                                     "--fetch-delay-ms", "50"},
                                    dir));
    write_file(dir + "/devices.txt", lan.address(2) + "\n" + lan.address(3) + "\n" +
                                         lan.address(5) + "\n" + lan.address(6) + "\n" +
                                         lan.address(7) + "\n" + lan.address(8) + "\n");
    auto second = lan.fleet({"upgrade", dir + "/devices.txt", "--resume", dir + "/first.json",
                             "--report", dir + "/second.json", "--report", dir + "/second.csv"},
                            dir);
    ASSERT_EQ(second->wait(60.0 * kSlow), 0) << second->out() << second->err();
    EXPECT_NE(second->out().find("resume: 2 devices done in " + dir +
                                 "/first.json, not started again; 1 row of devices not in the "
                                 "list kept"),
              std::string::npos)
        << second->out();
    Json report = read_report(dir + "/second.json");
    ASSERT_EQ(report.items.size(), 7u);
    for (const Json &e : report.items) {
        SCOPED_TRACE(e["address"].text);
        EXPECT_EQ(e["outcome"].text, "upgraded");
        bool earlier = e["address"].text == lan.address(2) || e["address"].text == lan.address(3) ||
                       e["address"].text == lan.address(4);
        EXPECT_EQ(e["resumed"].boolean, earlier);
        if (earlier) {
            const Json *was = entry_for(cut, e["address"].text);
            EXPECT_EQ(e["started_at"].text, (*was)["started_at"].text);
            EXPECT_EQ(e["version_after"].text, (*was)["version_after"].text);
        }
    }
    EXPECT_EQ(report.items.back()["address"].text, lan.address(4)) << "after the run's own rows";
    std::vector<std::vector<std::string>> csv = csv_rows(file_bytes(dir + "/second.csv"));
    ASSERT_EQ(csv.size(), 8u);
    std::size_t resumed = column_of(csv[0], "resumed");
    ASSERT_LT(resumed, csv[0].size());
    EXPECT_EQ(csv[1][resumed], "true");
    EXPECT_EQ(csv[7][1], lan.address(4));
    EXPECT_EQ(csv[7][resumed], "true");

    // One image each over both runs: the first three in the first run, the
    // others only in the second.
    std::string image = file_bytes(NUV_RELEASE_IMAGE);
    expect_one_delivery_each({lan.device(2), lan.device(3), lan.device(4)}, dir, image);
    expect_one_delivery_each(fresh, dir, image);
}

// A report that is not one nuv-fleet wrote is refused before anything starts.
TEST(FleetResume, AMalformedReportIsRefused)
{
    std::string dir = work_dir("resume_bad");
    write_file(dir + "/devices.txt", "127.0.189.2\n");
    const char *bad[] = {"",
                         "[",
                         "{}",
                         "[{\"address\": \"127.0.189.2\"}]",
                         "[{\"address\": \"127.0.189.2\", \"outcome\": \"upgraded\"},]",
                         "[{\"address\": \"127.0.189.2\", \"outcome\": \"upgraded\"}] x"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        write_file(dir + "/earlier.json", text);
        FleetRun run({"upgrade", dir + "/devices.txt", "--resume", dir + "/earlier.json"},
                     "127.0.189.1", dir);
        ASSERT_EQ(run.wait(10.0 * kSlow), 2);
        EXPECT_NE(run.err().find("--resume: " + dir + "/earlier.json: not a report of nuv-fleet"),
                  std::string::npos)
            << run.err();
    }
}

// Four phones upgraded; the report then doctored as an earlier report
// that cannot all be believed: .2's row says another program with other
// firmware did it, .3's row is bare, .4's is as nuv-fleet wrote it, and
// .5 is left out of the next list. Only .4 is spared a second run; .5's
// row and a stranger's are kept. Two rows for one address, and a number no
// report holds, are refused before anything starts.
TEST(FleetResume, OnlyRowsThisProgramWroteSpareADevice)
{
    const int net = 231;
    std::string dir = work_dir("resume_trust");
    Fleet f = start_devices(phones(4), net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun first({"upgrade", dir + "/devices.txt", "--report", dir + "/first.json"},
                   address(net, 1), dir);
    ASSERT_EQ(first.wait(60.0 * kSlow), 0) << first.out() << first.err();
    std::string earlier = file_bytes(dir + "/first.json");
    auto row_of = [&](int host) {
        std::size_t at = earlier.find("\"address\": \"" + address(net, host) + "\"");
        std::size_t start = earlier.rfind('{', at), end = earlier.find('}', at) + 1;
        return std::pair{start, end};
    };
    auto [two_start, two_end] = row_of(2);
    std::string two = earlier.substr(two_start, two_end - two_start);
    two = fill_in(fill_in(two, "NUV-730/720 Firmware Upgrade", "NUV-1200/2200 Firmware Upgrade"),
                  "\"firmware_version\": \"4.1.12(a)\"", "\"firmware_version\": \"2.4.1(c)\"");
    earlier.replace(two_start, two_end - two_start, two);
    auto [three_start, three_end] = row_of(3);
    earlier.replace(three_start, three_end - three_start,
                    "{\"address\": \"" + address(net, 3) + "\", \"outcome\": \"upgraded\"}");
    std::string stranger =
        "{\"address\": \"10.9.9.9\", \"outcome\": \"failed\", \"seconds\": 1.5, \"note\": \"x\"}";
    earlier.insert(earlier.rfind(']'), ",\n  " + stranger + "\n");
    write_file(dir + "/earlier.json", earlier);
    std::string shorter;
    for (int host = 2; host <= 4; ++host)
        shorter += address(net, host) + "\n";
    write_file(dir + "/shorter.txt", shorter);

    std::vector<std::size_t> before;
    for (const auto &sim : f.sims)
        before.push_back(sim->log_lines().size());
    FleetRun second({"upgrade", dir + "/shorter.txt", "--resume", dir + "/earlier.json", "--report",
                     dir + "/second.json", "--report", dir + "/second.csv"},
                    address(net, 1), dir);
    ASSERT_EQ(second.wait(60.0 * kSlow), 0) << second.out() << second.err();
    std::string err = second.err();
    EXPECT_NE(err.find("--resume: row 1 (" + address(net, 2) +
                       ") is not believed: its program is \"NUV-1200/2200 Firmware Upgrade\" "
                       "with firmware \"2.4.1(c)\""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("--resume: row 2 (" + address(net, 3) +
                       ") is not believed: its program is none with firmware none, not "),
              std::string::npos)
        << err;
    EXPECT_NE(second.out().find("resume: 1 device done in " + dir +
                                "/earlier.json, not started again; 2 rows of devices not in "
                                "the list kept"),
              std::string::npos)
        << second.out();
    // .2 and .3 were read again (and found at the carried version, which
    // the first run gave them); .4 and .5 were not asked.
    for (std::size_t i = 0; i < f.sims.size(); ++i) {
        SCOPED_TRACE(f.sims[i]->address());
        if (i < 2)
            EXPECT_GT(f.sims[i]->log_lines().size(), before[i]);
        else
            EXPECT_EQ(f.sims[i]->log_lines().size(), before[i]);
        EXPECT_EQ(log_records(*f.sims[i], "fetch").size(), 1u);
    }

    Json was = read_report(dir + "/first.json");
    Json report = read_report(dir + "/second.json");
    ASSERT_EQ(report.items.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(report.items[i]["address"].text, address(net, i + 2));
    EXPECT_EQ(report.items[4]["address"].text, "10.9.9.9");
    for (int i : {0, 1}) {
        EXPECT_EQ(report.items[i]["outcome"].text, "current");
        EXPECT_FALSE(report.items[i]["resumed"].boolean);
    }
    EXPECT_EQ(report.items[2]["outcome"].text, "upgraded");
    EXPECT_TRUE(report.items[2]["resumed"].boolean);
    // The rows of devices not in the list, as they were but for "resumed".
    const Json *old = entry_for(was, address(net, 5));
    ASSERT_NE(old, nullptr);
    const Json &kept = report.items[3];
    EXPECT_TRUE(kept["resumed"].boolean);
    EXPECT_EQ(kept.members.size(), old->members.size());
    for (const auto &[name, value] : old->members) {
        if (name == "resumed")
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(kept[name].type, value.type);
        EXPECT_EQ(kept[name].text, value.text);
        EXPECT_EQ(kept[name].number, value.number);
    }
    EXPECT_EQ(report.items[4]["note"].text, "x");
    EXPECT_EQ(report.items[4]["seconds"].number, 1.5);
    EXPECT_TRUE(report.items[4]["resumed"].boolean);
    std::vector<std::vector<std::string>> csv = csv_rows(file_bytes(dir + "/second.csv"));
    ASSERT_EQ(csv.size(), 6u);
    EXPECT_EQ(csv[5][1], "10.9.9.9");
    ASSERT_LT(column_of(csv[0], "resumed"), csv[5].size());
    EXPECT_EQ(csv[5][column_of(csv[0], "resumed")], "true");

    // Refused before anything starts, no report written, no device asked.
    struct Refusal {
        std::string report, why;
    };
    std::string twice = file_bytes(dir + "/first.json");
    twice.insert(twice.rfind(']'),
                 ",\n  {\"address\": \"" + address(net, 3) + "\", \"outcome\": \"failed\"}\n");
    std::string huge =
        fill_in(file_bytes(dir + "/first.json"), "\"seconds\": ", "\"seconds\": 1e999, \"was\": ");
    const Refusal kRefusals[] = {
        {twice, "rows 2 and 5 both give the address " + address(net, 3) +
                    " (a report of nuv-fleet has one row per device)"},
        {huge, "the number 1e999 is beyond what a report holds"},
    };
    std::vector<std::size_t> connections;
    for (const auto &sim : f.sims)
        connections.push_back(sim->log_lines().size());
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(r.why);
        write_file(dir + "/refused.json", r.report);
        FleetRun run({"upgrade", dir + "/devices.txt", "--resume", dir + "/refused.json",
                      "--report", dir + "/third.json"},
                     address(net, 1), dir);
        ASSERT_EQ(run.wait(20.0 * kSlow), 2) << run.out() << run.err();
        EXPECT_NE(run.err().find("nuv-fleet: --resume: " + dir + "/refused.json: "),
                  std::string::npos)
            << run.err();
        EXPECT_NE(run.err().find(r.why), std::string::npos) << run.err();
        EXPECT_EQ(access((dir + "/third.json").c_str(), F_OK), -1);
    }
    for (std::size_t i = 0; i < f.sims.size(); ++i)
        EXPECT_EQ(f.sims[i]->log_lines().size(), connections[i]) << f.sims[i]->address();
}

// What discover and the new options refuse, before any program runs and
// before anything is sent (status 2, the reason on standard error). Run
// in the PC namespace of a LAN of its own all the same, so that a range
// taken by mistake could reach nothing outside it.
TEST(FleetDiscover, BadRangesAndMisplacedOptionsAreRefusedBeforeAnythingIsSent)
{
    FleetLan lan(266);
    FLEET_LAN_OR_SKIP(lan);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char *why;
    };
    std::string dir = work_dir("discover_bad");
    std::string list = dir + "/devices.txt";
    write_file(list, lan.address(2) + "\n");
    const Case kCases[] = {
        {{"discover"}, {}, "discover needs a range of addresses"},
        {{"discover", "10.224.0.0/15"}, {}, "holds 131072 addresses; discover takes at most 65536"},
        {{"discover", "10.224.0.0/16", "10.225.0.0/16"},
         {},
         "the ranges hold more than 65536 addresses in all"},
        // On no network attached to the PC (no route at all here), each
        // would be tried on port 80: the lower limit, named.
        {{"discover", "10.228.0.0/20", "10.228.16.0/24"},
         {},
         "4348 of the addresses would be tried on port 80 one by one (4348 reached through no "
         "attached network): "
         "discover takes at most 4096 so. On a network attached to this PC it takes 65536"},
        {{"discover", "10.226.66.5/24"}, {}, "the network is 10.226.66.0/24"},
        {{"discover", "router.lan"}, {}, "router.lan is not an IPv4 network in CIDR form"},
        {{"discover", lan.range(), "--resume", "r.json"}, {}, "--resume is for inventory"},
        {{"discover", lan.range(), "--ask-password"}, {}, "--ask-password is for inventory"},
        {{"upgrade", list, "--list", "found.txt"}, {}, "--list is for discover"},
        {{"upgrade", list, "--resume", "r.csv"},
         {},
         "--resume 'r.csv': must name the .json report"},
        {{"upgrade", list}, {"NUV_FLEET_PASSWORD="}, "NUV_FLEET_PASSWORD: the password is empty"},
        {{"upgrade", list}, {"NUV_FLEET_PASSWORD=a\tb"}, "holds a control character"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        auto run = lan.fleet(c.args, dir, c.env);
        ASSERT_EQ(run->wait(10.0 * kSlow), 2) << run->out() << run->err();
        EXPECT_NE(run->err().find(c.why), std::string::npos) << run->err();
        EXPECT_EQ(run->out(), "");
    }
    auto help = lan.fleet({"--help"}, dir);
    ASSERT_EQ(help->wait(10), 0);
    for (const char *text : {"nuv-fleet discover RANGE...", "--resume REPORT.json",
                             "--ask-password", "--list FILE", "NUV_FLEET_PASSWORD"})
        EXPECT_NE(help->out().find(text), std::string::npos) << text;
}

constexpr const char kPrompt[] = "Password for the devices whose line has none: ";

TEST(FleetPassword, AskedOnTheTerminalUpgradesAProtectedDeviceAndIsWrittenNowhere)
{
    FleetLan lan(264);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("ask_password");
    std::string logs = work_dir("ask_password/logs");
    const std::string secret = "tty-only-pass-2626";
    lan.add_device(2,
                   {"--product-name", "NUV-730", "--flash-seconds", kFlashSeconds,
                    "--fetch-delay-ms", "50", "--password", secret},
                   dir);
    write_file(dir + "/devices.txt", lan.address(2) + "\n");

    PtyRun pty;
    start_on_pty(lan, pty,
                 {"upgrade", dir + "/devices.txt", "--ask-password", "--program",
                  write_wrapper(dir), "--report", dir + "/report.json", "--log-dir", logs});
    ASSERT_GT(pty.pid, 0);
    ASSERT_TRUE(pty.read_until(kPrompt, 10.0 * kSlow)) << pty.seen;
    termios asking{};
    ASSERT_EQ(tcgetattr(pty.master, &asking), 0);
    EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "the password is typed without echo";
    std::string typed = secret + "\r";
    ASSERT_EQ(write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_EQ(pty.wait(60.0 * kSlow), 0) << pty.seen;
    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back";

    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "upgraded") << pty.seen;
    EXPECT_EQ(pty.seen.find(secret), std::string::npos) << "never shown on the terminal";
    EXPECT_EQ(files_holding(dir, secret), std::vector<std::string>{});
    EXPECT_GE(files_in(logs).size(), 1u);
}

// Ctrl-C at the prompt ends nuv-fleet before anything starts, with the
// terminal's echo back on.
TEST(FleetPassword, CtrlCAtThePromptRestoresTheTerminal)
{
    FleetLan lan(265);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("ask_password_ctrl_c");
    write_file(dir + "/devices.txt", lan.address(2) + "\n");
    PtyRun pty;
    start_on_pty(lan, pty,
                 {"upgrade", dir + "/devices.txt", "--ask-password", "--report",
                  dir + "/report.json"});
    ASSERT_GT(pty.pid, 0);
    ASSERT_TRUE(pty.read_until(kPrompt, 10.0 * kSlow)) << pty.seen;
    ASSERT_EQ(write(pty.master, "par\x03", 4), 4);
    EXPECT_EQ(pty.wait(10.0 * kSlow), 130) << pty.seen;
    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back";
    EXPECT_NE(pty.seen.find("nothing was started"), std::string::npos) << pty.seen;
}

}  // namespace
}  // namespace fleettest
