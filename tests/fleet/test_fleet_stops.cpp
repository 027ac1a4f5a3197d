// tests/fleet/test_fleet_stops.cpp: whole runs of nuv-fleet stopped in the
// middle, and what its report tells of each device then: signals and kills
// during deliveries, a kill right after a device's last ACK and one after
// an upload that ended incomplete, a terminal that goes away.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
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
