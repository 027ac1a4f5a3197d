// tests/fleet/test_fleet_judgments.cpp: whole runs of nuv-fleet judging
// devices: `upgraded` only once the new version is seen, only the devices
// of the program's family and of an older version upgraded, and a device
// that holds the command's connection while it fetches spared by the
// connect limit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_lan.h"

namespace {

using namespace fleettest;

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

}  // namespace
