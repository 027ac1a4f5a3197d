// tests/fleet/test_fleet_e2e.cpp: whole runs of nuv-fleet against many
// simulated devices on loopback addresses: what every device ended with,
// what crossed the wire (read back from the simulators' logs), the time
// taken side by side, bad input, and what one and two Ctrl-Cs do.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <iterator>
#include <memory>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/sanitizer_reports.h"
#include "tests/tools/sim_process.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using simtest::Json;
using simtest::Simulator;

constexpr int kSlow = FLEET_SLOW_FACTOR;
// The program's 30 s flash wait takes 3 s; a device flashes for 1 s of it.
constexpr const char *kClockScale = "10";
constexpr const char *kFlashSeconds = "1";
constexpr const char *kFailureCaption = "NUV Firwmare Upgrade Error";
constexpr const char *kUserAbort = "Upgrade Failed: User Abort";

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A folder of the test's own under the build's work folder, emptied.
std::string work_dir(const std::string &name)
{
    std::string dir = std::string(FLEET_WORK) + "/" + name;
    mkdir(dir.c_str(), 0755);
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    return dir;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

std::string address(int net, int host)
{
    return "127.0." + std::to_string(net) + "." + std::to_string(host);
}

// nuv-fleet's command line and environment: the test's own environment
// without its NUV_ hooks, then the PC's addresses and the clock scale of
// these runs. argv and envp point into the strings, so it is not copied.
struct FleetCommand {
    std::vector<std::string> args, env;
    std::vector<char *> argv, envp;

    FleetCommand(std::vector<std::string> arguments, const std::string &pc_addresses)
        : args(std::move(arguments))
    {
        args.insert(args.begin(), NUV_FLEET);
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "NUV_", 4) != 0)
                env.emplace_back(*e);
        env.push_back("NUV_HOST_ADDRESSES=" + pc_addresses);
        env.push_back(std::string("NUV_CLOCK_SCALE=") + kClockScale);
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    FleetCommand(const FleetCommand &) = delete;
    FleetCommand &operator=(const FleetCommand &) = delete;
};

// nuv-fleet as a child in a process group of its own, as a shell runs a
// command in the foreground: a Ctrl-C at the terminal goes to the group.
class FleetRun {
public:
    FleetRun(std::vector<std::string> args, const std::string &pc_addresses, const std::string &dir,
             const std::string &input = "/dev/null")
        : out_path_(dir + "/fleet.out"), err_path_(dir + "/fleet.err")
    {
        FleetCommand command(std::move(args), pc_addresses);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        started_ = Clock::now();
        if (posix_spawn(&pid_, command.argv[0], &actions, &attributes, command.argv.data(),
                        command.envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~FleetRun()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    FleetRun(const FleetRun &) = delete;
    FleetRun &operator=(const FleetRun &) = delete;

    // The exit status, or -1 when it did not end within `limit_s`.
    int wait(double limit_s)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
        while (status_ < 0 && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    // Waits until the output shows `count` lines that hold both texts.
    bool wait_for_lines(const std::string &a, const std::string &b, int count, double limit_s)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
        while (Clock::now() < deadline) {
            int seen = 0;
            std::string text = out();
            std::size_t at = 0;
            while (at < text.size()) {
                std::size_t end = text.find('\n', at);
                if (end == std::string::npos)
                    break;
                std::string line = text.substr(at, end - at);
                if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
                    ++seen;
                at = end + 1;
            }
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A Ctrl-C at the terminal: SIGINT to the whole foreground group.
    void interrupt() { kill(-pid_, SIGINT); }
    // A signal to nuv-fleet alone, as a service manager or a dropped
    // session's hangup sends it.
    void signal(int number) { kill(pid_, number); }
    std::string out() const { return file_bytes(out_path_); }
    std::string err() const { return file_bytes(err_path_); }
    double seconds() const { return seconds_; }

private:
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int status_ = -1;
    Clock::time_point started_;
    double seconds_ = 0;
};

using simtest::log_records;

Json read_report(const std::string &path)
{
    Json doc;
    std::string text = file_bytes(path);
    EXPECT_TRUE(simtest::parse_json(text, doc)) << text;
    EXPECT_EQ(doc.type, Json::Type::array);
    return doc;
}

// The entry of the report for one address.
const Json *entry_for(const Json &report, const std::string &addr)
{
    for (const Json &e : report.items)
        if (e["address"].text == addr)
            return &e;
    return nullptr;
}

// The rows of an RFC 4180 text, fields unquoted.
std::vector<std::vector<std::string>> csv_rows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, after_quote = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
                after_quote = true;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"' && field.empty() && !after_quote) {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            after_quote = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            after_quote = false;
            ++i;
        } else {
            if (after_quote)
                ADD_FAILURE() << "text after a closing quote: " << c;
            field += c;
        }
    }
    EXPECT_TRUE(row.empty() && field.empty()) << "the last row must end with CR LF";
    return rows;
}

// Every transcript of --log-dir and the fleet's own standard error: no
// sanitizer report in any.
void expect_no_sanitizer_reports(const std::string &log_dir, const FleetRun &run)
{
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "") << "in nuv-fleet";
    for (const std::string &path : files_in(log_dir))
        EXPECT_EQ(e2e::sanitizer_report(file_bytes(path)), "") << "in " << path;
}

// ---- twenty devices side by side ------------------------------------------

struct DeviceCase {
    const char *label;
    std::vector<std::string> sim_args;
    const char *list_password;  // null: none in the list
    const char *outcome;
    const char *failure_text;  // null: none
    const char *reason_start;  // null: none
    bool delivered;            // the image reached the device intact
    bool page_read = true;     // the confirm screen showed the device's texts
};

std::vector<DeviceCase> twenty_cases()
{
    std::vector<DeviceCase> cases;
    for (int i = 0; i < 10; ++i)
        cases.push_back({"plain", {}, nullptr, "upgraded", nullptr, nullptr, true});
    cases.push_back(
        {"password", {"--password", "pw-a"}, "pw-a", "upgraded", nullptr, nullptr, true});
    cases.push_back({"password_qop",
                     {"--password", "p w,\"b\"", "--qop", "auth"},
                     "p w,\"b\"",
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    cases.push_back({"password_md5_sess",
                     {"--password", "pw-c", "--qop", "auth", "--algorithm", "MD5-sess"},
                     "pw-c",
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    cases.push_back({"password_nonce_changes",
                     {"--password", "pw-d", "--nonce-change", "flash"},
                     "pw-d",
                     "upgraded",
                     nullptr,
                     nullptr,
                     true});
    cases.push_back({"wrong_password",
                     {"--password", "right"},
                     "wrong",
                     "failed",
                     kUserAbort,
                     "the device did not accept the password",
                     false,
                     false});
    cases.push_back({"password_not_in_list",
                     {"--password", "right"},
                     nullptr,
                     "failed",
                     kUserAbort,
                     "the device asks for a password and the list gives none",
                     false,
                     false});
    cases.push_back({"no_answer",
                     {"--refuse"},
                     nullptr,
                     "failed",
                     "Upgrade Failed: No Response From NUV",
                     nullptr,
                     false,
                     false});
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
    cases.push_back({"never_fetches",
                     {"--fetch-delay-ms", "600000"},
                     nullptr,
                     "failed",
                     kUserAbort,
                     "the device did not fetch the firmware within",
                     false});
    return cases;
}

struct Fleet {
    std::vector<std::unique_ptr<Simulator>> sims;
    std::string list;
};

// The simulators of `cases` on net.N (N from 2), the list of the devices.
Fleet start_devices(const std::vector<DeviceCase> &cases, int net, const std::string &dir)
{
    Fleet f;
    f.list = "# the devices of the test, one a line\naddress,password\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DeviceCase &c = cases[i];
        std::string addr = address(net, static_cast<int>(i) + 2);
        std::vector<std::string> args = {
            "--port",           "80",
            "--flash-seconds",  kFlashSeconds,
            "--fetch-delay-ms", "50",
            "--serial-number",  "SN-FLEET-" + std::to_string(i),
            "--mac-address",    "00:0E:08:00:00:" + std::to_string(10 + i),
            "--image-out",      dir + "/" + addr + ".image"};
        args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
        f.sims.push_back(std::make_unique<Simulator>(addr, args, dir + "/" + addr + ".sim"));
        EXPECT_FALSE(f.sims.back()->ready_line().empty()) << "the device at " << addr;
        f.list += addr;
        if (c.list_password != nullptr) {
            std::string quoted = "\"";
            for (const char *p = c.list_password; *p != '\0'; ++p)
                quoted += *p == '"' ? std::string("\"\"") : std::string(1, *p);
            f.list += "," + quoted + "\"";
        }
        f.list += "  # " + std::string(c.label) + "\n";
    }
    return f;
}

// One device alone, then twenty side by side with the same settings.
TEST(Fleet, TwentyUpgradesSideBySideEachRecordedRightInAboutTheTimeOfOne)
{
    const int net = 171;
    const std::string pc = address(net, 1);

    std::string one_dir = work_dir("one");
    Fleet one = start_devices({twenty_cases()[0]}, 172, one_dir);
    write_file(one_dir + "/devices.csv", one.list);
    FleetRun alone({"upgrade", one_dir + "/devices.csv", "--program", NUV_UPGRADE_ADAPTER,
                    "--report", one_dir + "/report.json"},
                   address(172, 1), one_dir);
    ASSERT_EQ(alone.wait(60.0 * kSlow), 0) << alone.out() << alone.err();
    double one_seconds = alone.seconds();
    // The device that never fetches is given twice a whole upgrade's time
    // to: far more than the others' wait, whatever the build's speed.
    char fetch_limit[32];
    std::snprintf(fetch_limit, sizeof fetch_limit, "%.1f", 2 * one_seconds);

    std::string dir = work_dir("twenty");
    // Emptied: a log of an earlier run is kept, and this run's would take
    // the next names beside it.
    std::string logs = work_dir("twenty/logs");
    std::vector<DeviceCase> cases = twenty_cases();
    ASSERT_EQ(cases.size(), 20u);
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.csv", f.list);
    FleetRun run({"upgrade", dir + "/devices.csv", "--program", NUV_UPGRADE_ADAPTER, "--parallel",
                  "20", "--pc-address", pc, "--report", dir + "/report.json", "--fetch-limit",
                  fetch_limit, "--log-dir", logs},
                 address(net, 9) + "," + pc, dir);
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
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DeviceCase &c = cases[i];
        std::string addr = address(net, static_cast<int>(i) + 2);
        SCOPED_TRACE(std::string(c.label) + " at " + addr);
        const Json &e = report.items[i];
        EXPECT_EQ(e["address"].text, addr) << "the report keeps the list's order";
        EXPECT_EQ(e["line"].number, static_cast<double>(i + 3));
        EXPECT_EQ(e["outcome"].text, c.outcome);
        if (c.failure_text == nullptr) {
            EXPECT_EQ(e["failure_text"].type, Json::Type::null) << e["failure_text"].text;
        } else {
            EXPECT_EQ(e["failure_caption"].text, kFailureCaption);
            EXPECT_EQ(e["failure_text"].text, c.failure_text);
        }
        if (c.reason_start == nullptr)
            EXPECT_EQ(e["reason"].type, Json::Type::null) << e["reason"].text;
        else
            EXPECT_EQ(e["reason"].text.rfind(c.reason_start, 0), 0u) << e["reason"].text;
        if (c.page_read) {
            EXPECT_EQ(e["serial_number"].text, "SN-FLEET-" + std::to_string(i));
            EXPECT_EQ(e["mac_address"].text, "00:0E:08:00:00:" + std::to_string(10 + i));
            EXPECT_EQ(e["version_before"].text, "3.1.4(b)");
            EXPECT_EQ(e["product_name"].text, "NUV-2200");
        } else {
            EXPECT_EQ(e["version_before"].type, Json::Type::null);
        }
        if (std::string(c.outcome) == "upgraded")
            EXPECT_EQ(e["version_after"].text, NUV_ADAPTER_VERSION);
        else
            EXPECT_EQ(e["version_after"].type, Json::Type::null);
        sum_of_runs += e["seconds"].number;
        longest_run = std::max(longest_run, e["seconds"].number);

        const Simulator &sim = *f.sims[i];
        std::vector<Json> fetches = log_records(sim, "fetch");
        std::string received = file_bytes(dir + "/" + addr + ".image");
        if (c.delivered) {
            ASSERT_EQ(fetches.size(), 1u);
            EXPECT_EQ(fetches[0]["result"].text, "ok");
            EXPECT_TRUE(received == image) << "the device holds the image byte for byte";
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
    std::set<std::string> ports;
    for (std::size_t a = 0; a < held.size(); ++a) {
        const std::string &server = held[a].server;
        ports.insert(server);
        EXPECT_EQ(server.substr(0, server.find(':')), pc);
        int port = std::atoi(server.c_str() + server.find(':') + 1);
        EXPECT_GE(port, 69);
        EXPECT_LE(port, 168);
        for (std::size_t b = a + 1; b < held.size(); ++b) {
            if (held[b].server == server) {
                EXPECT_TRUE(held[a].to <= held[b].from || held[b].to <= held[a].from)
                    << "two upgrades shared " << server << " at the same time";
            }
        }
    }
    std::printf("fleet-report: %zu deliveries from %zu TFTP ports\n", held.size(), ports.size());
    // The slow device was followed through the program's re-queries, past
    // its own flash, until the program found it back.
    const Json *slow = entry_for(report, address(net, 20));
    ASSERT_NE(slow, nullptr);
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
    EXPECT_LT(twenty_seconds, sum_of_runs / 4);
    EXPECT_LT(twenty_seconds, 10 * one_seconds);
    expect_no_sanitizer_reports(logs, run);
    EXPECT_EQ(files_in(logs).size(), 20u);
}

// ---- inventory -------------------------------------------------------------

TEST(Fleet, InventoryReadsTheFiveTextsAndDeliversNothing)
{
    const int net = 173;
    std::string dir = work_dir("inventory");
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
    ASSERT_EQ(run.wait(60.0 * kSlow), 1) << run.out() << run.err();

    std::vector<std::vector<std::string>> rows = csv_rows(file_bytes(dir + "/inventory.csv"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"line", "address", "product_name", "serial_number",
                                        "mac_address", "software_version", "hardware_version",
                                        "outcome", "failure_caption", "failure_text", "reason",
                                        "started", "seconds", "pc_address", "judgment",
                                        "started_at", "ended_at", "program",
                                        "firmware_version"}));
    // Loopback devices are reached from 127.0.0.1, which is not listed:
    // each was given the first address offered.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][13], address(net, 1)) << "row " << i;
    EXPECT_EQ(rows[1][2], "NUV-730");
    EXPECT_EQ(rows[1][3], "SN-FLEET-0");
    EXPECT_EQ(rows[1][5], "4.0.3(b)");
    EXPECT_EQ(rows[1][7], "read");
    EXPECT_EQ(rows[2][7], "read");
    EXPECT_EQ(rows[2][3], "SN-FLEET-1");
    EXPECT_EQ(rows[3][2], "NUV \"730\", rev 2");
    EXPECT_EQ(rows[3][6], "2.1\x1b[2J");
    EXPECT_EQ(rows[4][1], address(net, 5));
    EXPECT_EQ(rows[4][7], "failed");
    EXPECT_EQ(rows[4][9], "Upgrade Failed: No Response From NUV");
    EXPECT_EQ(rows[4][2], "") << "nothing read: an empty field";

    for (std::size_t i = 0; i < f.sims.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        for (const Json &c : log_records(*f.sims[i], "connection"))
            EXPECT_NE(c["upgrade"].type, Json::Type::object) << "an upgrade command was sent";
        EXPECT_TRUE(log_records(*f.sims[i], "fetch").empty());
    }
    std::string out = run.out();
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

// `text` with every `mark` replaced by `by`.
std::string fill_in(std::string text, const std::string &mark, const std::string &by)
{
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

class FleetBadInput : public ::testing::TestWithParam<BadInputCase> {};

// Exit status 2, the reason on standard error, and nothing started: the
// device on the list's good line never hears from the PC.
TEST_P(FleetBadInput, IsRefusedBeforeAnythingStarts)
{
    const BadInputCase &c = GetParam();
    const int net = 174;
    std::string dir = work_dir(std::string("bad_") + c.label);
    std::string device = address(net, c.host);
    Simulator sim(device, {"--port", "80"}, dir + "/device.sim");
    ASSERT_FALSE(sim.ready_line().empty()) << "the device did not start";
    write_file(dir + "/devices.txt", fill_in(c.list, "%s", device));
    std::vector<std::string> args = {"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE};
    args.insert(args.end(), c.options.begin(), c.options.end());
    FleetRun run(args, address(net, 1), dir);
    ASSERT_EQ(run.wait(30.0 * kSlow), 2) << run.out() << run.err();
    std::string message = fill_in(fill_in(c.message, "FILE", dir + "/devices.txt"), "%s", device);
    EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
    EXPECT_TRUE(log_records(sim, "connection").empty()) << "a device was contacted";
}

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
                     "--parallel must be a number from 1 to 100"},
        BadInputCase{"report_format",
                     6,
                     "%s\n",
                     {"--report", "r.txt"},
                     "--report must name a .json or a .csv file"},
        BadInputCase{"report_folder_missing",
                     8,
                     "%s\n",
                     {"--report", "/nonexistent/report.json"},
                     "the report cannot be written: /nonexistent/report.json.part: No such file"},
        BadInputCase{"no_program",
                     7,
                     "%s\n",
                     {"--program", "/nonexistent/nuv-upgrade"},
                     "cannot start /nonexistent/nuv-upgrade: No such file or directory"}),
    [](const ::testing::TestParamInfo<BadInputCase> &info) { return info.param.label; });

TEST(Fleet, HelpNamesTheCommandsAndTheExitStatus)
{
    std::string dir = work_dir("help");
    FleetRun run({"--help"}, "", dir);
    ASSERT_EQ(run.wait(10), 0);
    EXPECT_NE(run.out().find("nuv-fleet inventory FILE"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("Exit status: 0 when every device ended well"), std::string::npos);
}

// ---- Ctrl-C ----------------------------------------------------------------

// The first Ctrl-C: the two running finish their upgrades; the three not
// yet started never start.
TEST(Fleet, FirstCtrlCLetsTheRunningFinishAndStartsNoMore)
{
    const int net = 175;
    std::string dir = work_dir("first_ctrl_c");
    std::vector<DeviceCase> cases;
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
    FleetRun run({"upgrade", dir + "/devices.txt", "--parallel", "2", "--report",
                  dir + "/report.json"},
                 address(net, 1), dir);
    ASSERT_TRUE(run.wait_for_lines(" waiting", "127.0.175.", 2, 30.0 * kSlow)) << run.out();
    run.interrupt();
    ASSERT_EQ(run.wait(60.0 * kSlow), 1) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 5u);
    std::string image = file_bytes(NUV_RELEASE_IMAGE);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Json &e = report.items[i];
        std::string received =
            file_bytes(dir + "/" + address(net, static_cast<int>(i) + 2) + ".image");
        if (i < 2) {
            EXPECT_EQ(e["outcome"].text, "upgraded");
            EXPECT_TRUE(received == image);
        } else {
            EXPECT_EQ(e["outcome"].text, "not started");
            EXPECT_EQ(e["seconds"].type, Json::Type::null);
            EXPECT_TRUE(log_records(*f.sims[i], "connection").empty());
        }
    }
    EXPECT_NE(run.out().find("stopping: no new starts"), std::string::npos) << run.out();
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "");
}

// The second Ctrl-C: the running are cancelled through Cancel on their
// waiting screens, at once, and nothing is delivered.
TEST(Fleet, SecondCtrlCCancelsTheRunningThroughTheirScreens)
{
    const int net = 176;
    std::string dir = work_dir("second_ctrl_c");
    std::vector<DeviceCase> cases;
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
    FleetRun run({"upgrade", dir + "/devices.txt", "--report", dir + "/report.json"},
                 address(net, 1), dir);
    ASSERT_TRUE(run.wait_for_lines(" waiting", "127.0.176.", 3, 30.0 * kSlow)) << run.out();
    run.interrupt();
    ASSERT_TRUE(run.wait_for_lines("stopping", "Ctrl-C again", 1, 10.0 * kSlow)) << run.out();
    auto second = Clock::now();
    run.interrupt();
    ASSERT_EQ(run.wait(20.0 * kSlow), 1) << run.out() << run.err();
    double cancel_seconds = std::chrono::duration<double>(Clock::now() - second).count();
    EXPECT_LT(cancel_seconds, 5.0 * kSlow) << "Cancel ends a run at once";
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 3u);
    for (const Json &e : report.items) {
        SCOPED_TRACE(e["address"].text);
        EXPECT_EQ(e["outcome"].text, "cancelled");
        EXPECT_EQ(e["last_stage"].text, "waiting");
        EXPECT_EQ(e["failure_text"].text, kUserAbort);
        EXPECT_EQ(e["reason"].text, "cancelled by the person (Ctrl-C)");
    }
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
    std::vector<DeviceCase> cases(2,
                                  DeviceCase{"adapter", {}, nullptr, "", nullptr, nullptr, true});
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
        ASSERT_EQ(fetches.size(), 2u);
        EXPECT_EQ(fetches[0]["server"].text, fetches[1]["server"].text) << "one listener";
        EXPECT_TRUE(file_bytes(dir + "/" + address(net, static_cast<int>(i) + 2) + ".image") ==
                    file_bytes(NUV_TRANSITION_TARGET_IMAGE));
    }
}

// ---- on a terminal ---------------------------------------------------------

// nuv-fleet with a pseudo-terminal as its standard input and output, of
// the given size; everything it wrote there, once it has ended.
struct TerminalRun {
    int status = -1;
    std::string output;
};

TerminalRun run_on_terminal(std::vector<std::string> args, const std::string &pc_addresses,
                            unsigned short columns, unsigned short rows, double limit_s)
{
    TerminalRun result;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(master, TIOCSWINSZ, &size);
    std::string terminal = ptsname(master);
    FleetCommand command(std::move(args), pc_addresses);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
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
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
    char chunk[4096];
    bool ended = false;
    while (Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0)
                result.output.append(chunk, static_cast<std::size_t>(n));
            else if (ended)
                break;  // the terminal's last reader has gone
        }
        int status = 0;
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (ended && p.revents == 0)
            break;
    }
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
    std::vector<DeviceCase> cases(8, DeviceCase{"phone", {}, nullptr, "", nullptr, nullptr, false});
    cases[3].sim_args = {"--product-name", "NUV\x1b[2J"};
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    TerminalRun run = run_on_terminal({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE},
                                      address(net, 1), 100, 8, 60.0 * kSlow);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string &out = run.output;
    EXPECT_NE(out.find("\x1b[J"), std::string::npos) << "no frame was erased";
    EXPECT_NE(out.find("more not shown (the terminal is too small)"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos)
        << "the device's sequence reached the terminal";
    EXPECT_NE(out.find("NUV\\x1B[2J"), std::string::npos) << out;
    std::size_t table = out.find("ADDRESS ");
    ASSERT_NE(table, std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[", table), std::string::npos)
        << "the table comes after the last frame";
    EXPECT_NE(out.find("8 devices: 8 read", table), std::string::npos) << out;
}

// ---- signals and kills in the middle of deliveries -------------------------

// Four phones side by side, each brought to the same moment of its run.
std::vector<DeviceCase> phones(int count, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--product-name", "NUV-730"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::vector<DeviceCase>(static_cast<std::size_t>(count),
                                   DeviceCase{"phone", args, nullptr, "", nullptr, nullptr, true});
}

bool mode_is_private(const std::string &path)
{
    struct stat about {};
    return lstat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
           (about.st_mode & 07777) == 0600;
}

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
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Json &e = report.items[i];
        EXPECT_EQ(e["outcome"].text, c.outcome) << e["reason"].text;
        EXPECT_EQ(e["last_stage"].text, c.last_stage);
        EXPECT_EQ(e["started_at"].type, Json::Type::string);
        EXPECT_TRUE(file_bytes(dir + "/" + address(c.net, static_cast<int>(i) + 2) + ".image") ==
                    image)
            << "the device holds the image";
    }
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
    const char *reason;       // null: none
    const char *judgment;     // what an inventory says
    bool forced_delivery;     // with --force the image goes out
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
// is, gets nothing; one already at the carried version gets nothing
// unless --force; an inventory tells the same without acting.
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
        std::vector<std::string> args = {command,      dir + "/devices.txt", "--program",
                                         NUV_UPGRADE, "--report",           dir + "/report.json"};
        if (std::string(pass) == "forced")
            args.push_back("--force");
        FleetRun run(args, address(net, 1), dir);
        // A device left alone as not of the family is not an upgrade that
        // ended well; the inventory only tells.
        ASSERT_EQ(run.wait(60.0 * kSlow), command == "inventory" ? 0 : 1) << run.out() << run.err();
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
    }
}

// ---- the connect limit -----------------------------------------------------

// The device holds the upgrade command's connection open, unanswered, for
// longer than the connect limit while it fetches: the delivery is whole.
TEST(Fleet, TheConnectLimitSparesADeviceThatFetches)
{
    const int net = 186;
    std::string dir = work_dir("connect_limit");
    Fleet f = start_devices(phones(1, {"--hold-upgrade-reply", "--fetch-delay-ms", "6000"}), net,
                            dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json", "--connect-limit", "5"},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), 0) << run.out() << run.err();
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "upgraded") << report.items[0]["reason"].text;
    EXPECT_TRUE(file_bytes(dir + "/" + address(net, 2) + ".image") == file_bytes(NUV_RELEASE_IMAGE));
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
        ListCase{"dev_zero", "/dev/zero", "/dev/null",
                 "/dev/zero: is not a regular file"},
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
