// tests/fleet/fleet_fixture.h: what the whole-run tests of nuv-fleet share:
// nuv-fleet as a child with its output in files, simulated devices on
// loopback addresses of a test's own, and the report read back.
#pragma once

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
#include <map>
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
#include "tests/support/sim_process.h"

extern char **environ;

namespace fleettest {

using Clock = std::chrono::steady_clock;
using simtest::Json;
using simtest::Simulator;

constexpr int kSlow = FLEET_SLOW_FACTOR;
// The program's 30 s flash wait takes 3 s; a device flashes for 1 s of it.
constexpr const char *kClockScale = "10";
constexpr const char *kFlashSeconds = "1";
constexpr const char *kFailureCaption = "NUV Firwmare Upgrade Error";
constexpr const char *kUserAbort = "Upgrade Failed: User Abort";
// An adapter's version older than the adapter program's 2.4.1(c), which
// nuv-fleet takes (the simulator's own default, 3.1.4(b), is newer).
constexpr const char *kOlderAdapterVersion = "2.0.3(b)";

inline std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A folder of the test's own under the build's work folder, emptied.
inline std::string work_dir(const std::string &name)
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

inline std::vector<std::string> files_in(const std::string &dir)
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

// Every file of `dir` (one level) with its bytes, by name: what a test
// compares before and after a run that must touch none of them.
inline std::map<std::string, std::string> folder_bytes(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (const std::string &path : files_in(dir))
        out[path.substr(dir.size() + 1)] = file_bytes(path);
    return out;
}

// The folder holds the same files with the same bytes as `before`; a
// changed file is named, with its start.
inline void expect_same_files(const std::string &dir,
                              const std::map<std::string, std::string> &before)
{
    std::map<std::string, std::string> now = folder_bytes(dir);
    for (const auto &[name, bytes] : before) {
        auto at = now.find(name);
        if (at == now.end())
            ADD_FAILURE() << name << " is gone";
        else if (at->second != bytes)
            ADD_FAILURE() << name << " was changed; it now starts: " << at->second.substr(0, 80);
    }
    for (const auto &entry : now)
        if (before.count(entry.first) == 0)
            ADD_FAILURE() << entry.first << " was added";
}

inline std::string address(int net, int host)
{
    return "127.0." + std::to_string(net) + "." + std::to_string(host);
}

// Whether the environment entry `entry` ("NAME=value") sets a variable that
// one of `settings` sets too.
inline bool set_again(const char *entry, const std::vector<std::string> &settings)
{
    for (const std::string &s : settings) {
        std::size_t name = s.find('=') + 1;
        if (name > 0 && std::strncmp(entry, s.c_str(), name) == 0)
            return true;
    }
    return false;
}

// nuv-fleet's command line and environment: the test's own environment
// without its NUV_ hooks, COLUMNS and what `extra_env` sets again, then the
// PC's addresses, the clock scale of these runs and a wide COLUMNS, then
// `extra_env`. argv
// and envp point into the strings, so it is not copied. A `prefix` runs
// nuv-fleet through another command (setpriv, to run it as another user);
// `program` is another copy of nuv-fleet to run.
struct FleetCommand {
    std::vector<std::string> args, env;
    std::vector<char *> argv, envp;

    FleetCommand(std::vector<std::string> arguments, const std::string &pc_addresses,
                 const std::vector<std::string> &extra_env = {},
                 const std::vector<std::string> &prefix = {},
                 const std::string &program = NUV_FLEET)
        : args(std::move(arguments))
    {
        args.insert(args.begin(), program);
        args.insert(args.begin(), prefix.begin(), prefix.end());
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "NUV_", 4) != 0 && std::strncmp(*e, "COLUMNS=", 8) != 0 &&
                !set_again(*e, extra_env))
                env.emplace_back(*e);
        env.push_back("NUV_HOST_ADDRESSES=" + pc_addresses);
        env.push_back(std::string("NUV_CLOCK_SCALE=") + kClockScale);
        // The tests read what nuv-fleet writes whole: its tables are as wide
        // as a file or pipe is taken to be (on a terminal its width wins).
        if (!set_again("COLUMNS=", extra_env))
            env.push_back("COLUMNS=1000");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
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
             const std::string &input = "/dev/null", const std::vector<std::string> &extra_env = {},
             const std::vector<std::string> &prefix = {}, const std::string &program = NUV_FLEET)
        : out_path_(dir + "/fleet.out"), err_path_(dir + "/fleet.err")
    {
        FleetCommand command(std::move(args), pc_addresses, extra_env, prefix, program);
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
    pid_t pid() const { return pid_; }

private:
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int status_ = -1;
    Clock::time_point started_;
    double seconds_ = 0;
};

using simtest::log_records;

inline Json read_report(const std::string &path)
{
    Json doc;
    std::string text = file_bytes(path);
    EXPECT_TRUE(simtest::parse_json(text, doc)) << text;
    EXPECT_EQ(doc.type, Json::Type::array);
    return doc;
}

// The outcome the report gives its first device; "" while it cannot be read.
inline std::string first_outcome(const std::string &path)
{
    Json doc;
    if (!simtest::parse_json(file_bytes(path), doc) || doc.items.empty())
        return "";
    return doc.items[0]["outcome"].text;
}

// The entry of the report for one address.
inline const Json *entry_for(const Json &report, const std::string &addr)
{
    for (const Json &e : report.items)
        if (e["address"].text == addr)
            return &e;
    return nullptr;
}

// The rows of an RFC 4180 text, fields unquoted.
inline std::vector<std::vector<std::string>> csv_rows(const std::string &text)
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

// The place of the column named `name` in a CSV header row; its size when
// it has none.
inline std::size_t column_of(const std::vector<std::string> &header, const std::string &name)
{
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

// Every transcript of --log-dir and the fleet's own standard error: no
// sanitizer report in any.
inline void expect_no_sanitizer_reports(const std::string &log_dir, const FleetRun &run)
{
    EXPECT_EQ(e2e::sanitizer_report(run.err()), "") << "in nuv-fleet";
    for (const std::string &path : files_in(log_dir))
        EXPECT_EQ(e2e::sanitizer_report(file_bytes(path)), "") << "in " << path;
}

// One device of a run: its simulator's options and what must hold of it.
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

struct Fleet {
    std::vector<std::unique_ptr<Simulator>> sims;
    std::string list;
};

// The simulators of `cases` on net.N (N from 2), the list of the devices.
inline Fleet start_devices(const std::vector<DeviceCase> &cases, int net, const std::string &dir)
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

// `text` with every `mark` replaced by `by`.
inline std::string fill_in(std::string text, const std::string &mark, const std::string &by)
{
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

// `count` phones of the phone program's family, alike.
inline std::vector<DeviceCase> phones(int count, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--product-name", "NUV-730"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::vector<DeviceCase>(static_cast<std::size_t>(count),
                                   DeviceCase{"phone", args, nullptr, "", nullptr, nullptr, true});
}

// A regular file (not a link) that only its owner may read and write.
inline bool mode_is_private(const std::string &path)
{
    struct stat about {};
    return lstat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
           (about.st_mode & 07777) == 0600;
}

}  // namespace fleettest
