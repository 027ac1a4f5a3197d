// tests/platform/test_program_start.cpp: what the native programs do before
// their first screen: the command line of all five, and the check of the
// TFTP ports' privilege, run as an ordinary user in a network namespace of
// the test's own (the privileged-port threshold is per namespace), on a
// terminal as a person runs them and on pipes as a program drives them.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/port_privilege.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kLimitMs = 5000;  // every run here ends or shows a screen well within

struct Outcome {
    int status = -1;  // exit status; -1: killed (it was still running at the limit or the screen)
    std::string out, err;  // on a terminal both are in `out`
    double seconds = 0;
};

// Where a run's standard input and output are: pipes, as a program drives
// the upgrader, or a terminal of 80 by 24, as a person runs it.
enum class Seat { pipes, terminal };

// In the child: become `uid` (0: stay), add `env`, run `argv`.
[[noreturn]] void exec_as(const std::vector<std::string> &argv, uid_t uid,
                          const std::vector<std::string> &env)
{
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0))
        ::_exit(126);
    for (const std::string &e : env)
        ::putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Starts the child on pipes (fds[0] its standard output, fds[1] its
// standard error, fds[2] its standard input's writing end) or on a
// terminal (fds[0] the terminal's master side, the others -1).
pid_t start(const std::vector<std::string> &argv, uid_t uid, const std::vector<std::string> &env,
            Seat seat, int fds[3])
{
    if (seat == Seat::terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_t pid = ::forkpty(&fds[0], nullptr, nullptr, &size);
        if (pid == 0)
            exec_as(argv, uid, env);
        fds[1] = fds[2] = -1;
        return pid;
    }
    int out[2], err[2], in[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        exec_as(argv, uid, env);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    fds[0] = out[0];
    fds[1] = err[0];
    fds[2] = in[1];
    return pid;
}

// Runs `argv` without a shell, as `uid` (0: as the test), with `env` added.
// With `until_text`, the program is killed once its output holds that
// text: a screen it shows means it went past its start.
Outcome run(const std::vector<std::string> &argv, uid_t uid,
            const std::vector<std::string> &env = {}, const std::string &until_text = "",
            Seat seat = Seat::pipes)
{
    int fds[3] = {-1, -1, -1};
    auto started = std::chrono::steady_clock::now();
    pid_t pid = start(argv, uid, env, seat, fds);
    if (pid < 0)
        return {};
    Outcome r;
    bool killed = false;
    pollfd watched[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int open_count = fds[1] >= 0 ? 2 : 1;
    while (open_count > 0) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        if (spent.count() >= kLimitMs ||
            ::poll(watched, 2, kLimitMs - static_cast<int>(spent.count())) <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            // A terminal's master side reads EIO once the program has ended.
            ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(watched[i].fd);
                watched[i].fd = -1;
                open_count--;
                continue;
            }
            (i == 0 ? r.out : r.err).append(chunk, static_cast<size_t>(n));
        }
        if (!until_text.empty() && r.out.find(until_text) != std::string::npos) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    for (pollfd &f : watched)
        if (f.fd >= 0)
            ::close(f.fd);
    if (fds[2] >= 0)
        ::close(fds[2]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.status = !killed && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string program(const char *name) { return std::string(NUV_PROGRAMS) + "/" + name; }

// ---- the command line: as anyone ----

struct Named {
    const char *name;
    const char *version;  // what --version prints
};
constexpr Named kPrograms[] = {
    {"nuv-upgrade", "nuv-upgrade " NUV_VERSION " (NUV-730/720 firmware 4.1.12(a))\n"},
    {"nuv-upgrade-adapter",
     "nuv-upgrade-adapter " NUV_VERSION " (NUV-1200/2200 firmware 2.4.1(c))\n"},
    {"nuv-upgrade-transition", "nuv-upgrade-transition " NUV_VERSION
                               " (NUV-1200/2200 firmware 2.4.1(c), through transition firmware "
                               "2.0.9(t))\n"},
    {"nuv-fleet", "nuv-fleet " NUV_VERSION "\n"},
    {"nuv-device-sim", "nuv-device-sim " NUV_VERSION "\n"},
};

TEST(ProgramCommandLine, VersionAndHelpAnswerAndEnd)
{
    for (const Named &p : kPrograms) {
        SCOPED_TRACE(p.name);
        for (const char *flag : {"--version", "-V"}) {
            Outcome r = run({program(p.name), flag}, 0);
            EXPECT_EQ(r.status, 0) << flag << " " << r.err;
            EXPECT_EQ(r.out, p.version) << flag;
            EXPECT_EQ(r.err, "") << flag;
        }
        for (const char *flag : {"--help", "-h"}) {
            Outcome r = run({program(p.name), flag}, 0);
            EXPECT_EQ(r.status, 0) << flag << " " << r.err;
            EXPECT_EQ(r.out.rfind("Usage: " + std::string(p.name), 0), 0u) << r.out;
            EXPECT_EQ(r.out.back(), '\n');
            EXPECT_EQ(r.err, "") << flag;
        }
    }
}

// An argument the program does not take: status 2, nothing on standard
// output, and on standard error one line that says why and one that says
// where the options are, as GNU tools do. What the command line held is
// shown escaped: it can hold anything.
TEST(ProgramCommandLine, AnythingElseIsRefusedInOneLineAndAHint)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *said;  // the first line on standard error
    };
    const Case cases[] = {
        {"nuv-upgrade", {"--bogus"}, "unknown option '--bogus'"},
        {"nuv-upgrade", {"10.1.0.13"}, "unexpected argument '10.1.0.13' (it takes none)"},
        {"nuv-upgrade", {"--version", "extra"}, "unexpected argument 'extra' (it takes none)"},
        {"nuv-upgrade", {"--", "--help"}, "unexpected argument '--help' (it takes none)"},
        {"nuv-upgrade", {"--version=1"}, "option '--version' takes no value"},
        {"nuv-upgrade-adapter", {"-x"}, "unknown option '-x'"},
        {"nuv-upgrade-transition",
         {"--help", "--bogus=\x1b]0;title\x07"},
         "unknown option '--bogus'"},
        {"nuv-upgrade-transition", {"--\x1b[2J"}, "unknown option '--\\x1B[2J'"},
        {"nuv-device-sim", {"--bogus"}, "unknown option '--bogus'"},
        {"nuv-device-sim", {"--port"}, "option '--port' needs a value"},
        {"nuv-device-sim", {"--repeat-acks=2"}, "option '--repeat-acks' takes no value"},
        {"nuv-device-sim", {"--tftp=1"}, "ambiguous option '--tftp'"},
        {"nuv-device-sim", {"--port=http"}, "--port 'http': must be a number from 0 to 65535"},
        {"nuv-device-sim", {"--port", "80", "extra"}, "unexpected argument 'extra' (options only)"},
        {"nuv-device-sim", {"--qop", "auth"}, "--qop, --algorithm and --opaque need --password"},
        {"nuv-device-sim",
         {"--port", "\x1b]52;c;AAAA\x07"},
         "--port '\\x1B]52;c;AAAA\\x07': must be a number from 0 to 65535"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program(c.name)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(std::string(c.name) + " " + c.args[0]);
        Outcome r = run(argv, 0, {"NUV_UI=script"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first, std::string(c.name) + ": " + c.said) << r.err;
        EXPECT_EQ(r.err.substr(first.size()), "\nTry '" + std::string(c.name) + " --help'.\n");
    }
    // nuv-fleet reads its own options (fleet/).
    Outcome r = run({program("nuv-fleet"), "--bogus"}, 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
}

// The simulator takes a value after '=' as after a blank, and "--" ends
// its options. Its exit status says why it ended: 0 a normal end, 1 when
// it cannot serve (log file, port), 2 a bad option (above).
TEST(ProgramCommandLine, TheSimulatorTakesGnuFormsAndSaysWhyItEnded)
{
    int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000001);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr *>(&a), &length), 0);
    std::string taken = std::to_string(ntohs(a.sin_port));

    struct Case {
        std::vector<std::string> args;
        int status;
        const char *said;  // in what it writes (stdout, then stderr)
    };
    const Case cases[] = {
        {{"--address=127.0.0.1", "--port=0", "--max-seconds=1", "--"}, 0, "listening 127.0.0.1:"},
        {{"--address", "127.0.0.1", "--port", "0", "--max-sec", "1"}, 0, "listening 127.0.0.1:"},
        {{"--address=127.0.0.1", "--port=" + taken, "--max-seconds=1"}, 1, "nuv-device-sim: "},
        {{"--port=0", "--max-seconds=1", "--log=/nonexistent/folder/log"},
         1,
         "cannot open the log file"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program("nuv-device-sim")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        Outcome r = run(argv, 0);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    }
    ::close(held);
}

// ---- the privilege check: as root, in a namespace of the test's own ----

// The text of the first screen on a terminal (the warning screen).
constexpr char kFirstScreenDrawn[] = "WARNING:";
// The first screen under the automation protocol.
constexpr char kFirstScreen[] = "open 1 139";

constexpr const char *kUpgraders[] = {"nuv-upgrade", "nuv-upgrade-adapter",
                                      "nuv-upgrade-transition"};

// A folder user nobody can reach, with copies of the programs the tests run
// as nobody: the build folder may be inside a private home (mode 0700).
// Under /tmp, or /var/tmp where /tmp is mounted nosuid (a file capability
// would not count there).
class PortPrivilege : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: it makes a network namespace and runs the programs as "
                            "user nobody there (CI runs as root)";
        // This process alone: gtest_discover_tests runs each test in one.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        folder_ = reachable_folder();
        ASSERT_FALSE(folder_.empty()) << "no folder under /tmp or /var/tmp for user nobody";
        for (const char *name : kUpgraders)
            copy_of(name, name);
        copy_of("nuv-fleet", "nuv-fleet");
        // What nobody writes goes into a folder of nobody's own.
        ASSERT_EQ(::mkdir(in_folder("nobody").c_str(), 0700), 0);
        ASSERT_EQ(::chown(in_folder("nobody").c_str(), kNobody, kNobody), 0);
    }

    void TearDown() override
    {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    static std::string reachable_folder()
    {
        for (const char *base : {"/tmp", "/var/tmp"}) {
            struct statvfs mount {};
            if (::statvfs(base, &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0)
                continue;
            std::string folder = std::string(base) + "/nuv-program-start-XXXXXX";
            if (::mkdtemp(folder.data()) == nullptr)
                continue;
            if (::chmod(folder.c_str(), 0755) == 0)
                return folder;
            std::filesystem::remove_all(folder);
        }
        return "";
    }

    std::string in_folder(const std::string &name) const { return folder_ + "/" + name; }

    // A copy of the built program `name`, which nobody can run.
    std::string copy_of(const char *name, const char *as) const
    {
        std::string to = in_folder(as);
        std::error_code error;
        std::filesystem::copy_file(program(name), to,
                                   std::filesystem::copy_options::overwrite_existing, error);
        EXPECT_FALSE(error) << name << ": " << error.message();
        EXPECT_EQ(::chmod(to.c_str(), 0755), 0) << to;
        return to;
    }

    // The namespace's privileged-port threshold.
    static void set_threshold(int port)
    {
        FILE *f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%d\n", port);
        ASSERT_EQ(std::fclose(f), 0);
    }

    std::string folder_;
};

const std::vector<std::string> kHost = {"NUV_HOST_ADDRESSES=127.0.0.1", "TERM=xterm"};

std::vector<std::string> with(std::vector<std::string> env, const char *more)
{
    if (more != nullptr)
        env.push_back(more);
    return env;
}

// The threshold of a fresh namespace (1024): nobody may not serve TFTP. A
// person at a terminal is told what to do before any screen, and the
// program ends at once.
TEST_F(PortPrivilege, WithoutItAPersonIsToldWhatToDoBeforeAnyScreen)
{
    for (const char *name : kUpgraders) {
        for (const char *ui : {static_cast<const char *>(nullptr), "NUV_UI=tty"}) {
            SCOPED_TRACE(std::string(name) + " " + (ui != nullptr ? ui : "NUV_UI unset"));
            Outcome r =
                run({in_folder(name)}, kNobody, with(kHost, ui), kFirstScreenDrawn, Seat::terminal);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_LT(r.seconds, 1.0);
            EXPECT_EQ(r.out.find(kFirstScreenDrawn), std::string::npos) << "a screen was drawn";
            EXPECT_NE(r.out.find("cannot serve the firmware"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("as root"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("setcap cap_net_bind_service=+ep " + in_folder(name)),
                      std::string::npos)
                << r.out;
        }
    }
}

// Under the automation protocol the program that drives the upgrader has
// decided (nuv-fleet checks before an upgrade; an inventory serves
// nothing): no check, the first screen comes.
TEST_F(PortPrivilege, UnderTheAutomationProtocolTheDriverDecides)
{
    for (const char *name : kUpgraders) {
        for (const char *ui : {static_cast<const char *>(nullptr), "NUV_UI=script"}) {
            SCOPED_TRACE(std::string(name) + " " + (ui != nullptr ? ui : "NUV_UI unset"));
            Outcome r = run({in_folder(name)}, kNobody, with(kHost, ui), kFirstScreen);
            EXPECT_EQ(r.out.rfind(kFirstScreen, 0), 0u) << r.out << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
}

// What is no reason to stop a person: some ports of the range allowed,
// every port in use (the listener says so itself, later), the program's
// own capability, root.
TEST_F(PortPrivilege, APersonGoesOnWhenAPortCanBeHadOrIsMerelyInUse)
{
    std::string capable = copy_of("nuv-upgrade", "nuv-upgrade-capable");
    ASSERT_EQ(std::system(("setcap cap_net_bind_service=+ep '" + capable + "'").c_str()), 0)
        << "setcap (libcap2-bin) is needed";
    struct Case {
        const char *what;
        int threshold;
        bool hold_every_port;
        std::string program;
        uid_t uid;
    };
    const Case cases[] = {
        {"ports from 100 up allowed", 100, false, in_folder("nuv-upgrade"), kNobody},
        {"every port in use", 69, true, in_folder("nuv-upgrade"), kNobody},
        {"the program's capability", 1024, false, capable, kNobody},
        {"root", 1024, false, in_folder("nuv-upgrade"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_threshold(c.threshold);
        std::vector<int> held;
        for (int port = kFirstTftpPort; c.hold_every_port && port <= kLastTftpPort; port++) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << port;
            held.push_back(fd);
        }
        if (c.hold_every_port) {
            EXPECT_EQ(check_tftp_ports(), PortVerdict::in_use);
        }
        Outcome r = run({c.program}, c.uid, kHost, kFirstScreenDrawn, Seat::terminal);
        EXPECT_NE(r.out.find(kFirstScreenDrawn), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("setcap"), std::string::npos) << r.out;
        for (int fd : held)
            ::close(fd);
    }
}

// nuv-fleet checks once, before an upgrade's first program runs: a program
// that would record its start never runs. A program carrying the capability
// is let by.
TEST_F(PortPrivilege, TheFleetChecksBeforeItStartsAnyDevice)
{
    std::string marker = in_folder("nobody/fleet-started-a-program");
    std::string recorder = in_folder("recording-program");
    FILE *f = std::fopen(recorder.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\ntouch '%s'\nexit 0\n", marker.c_str());
    std::fclose(f);
    ::chmod(recorder.c_str(), 0755);
    // The recorder, run as nobody, does leave its mark: its absence below
    // means it did not run.
    Outcome probe = run({recorder}, kNobody);
    ASSERT_EQ(probe.status, 0) << probe.err;
    ASSERT_EQ(::access(marker.c_str(), F_OK), 0) << "the recorder cannot leave its mark";
    ASSERT_EQ(std::remove(marker.c_str()), 0);
    std::string list = in_folder("devices.txt");
    f = std::fopen(list.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "127.0.0.2\n");
    std::fclose(f);

    Outcome refused =
        run({in_folder("nuv-fleet"), "upgrade", list, "--program", recorder}, kNobody);
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("as root"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("setcap cap_net_bind_service=+ep " + recorder), std::string::npos)
        << refused.err;
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the fleet started a program";
    // An inventory serves nothing: it needs no privilege, and runs its program.
    Outcome looked =
        run({in_folder("nuv-fleet"), "inventory", list, "--program", recorder}, kNobody);
    EXPECT_EQ(looked.err.find("setcap"), std::string::npos) << looked.err;
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "the inventory did not run its program";

    std::string capable = copy_of("nuv-upgrade", "nuv-upgrade-for-fleet");
    EXPECT_FALSE(program_may_bind_ports(capable));
    ASSERT_EQ(std::system(("setcap cap_net_bind_service=+ep '" + capable + "'").c_str()), 0);
    EXPECT_TRUE(program_may_bind_ports(capable));
    // Past the check, the fleet runs its program (and, here, fails the
    // device it cannot reach: status 1, not 2).
    Outcome r = run({in_folder("nuv-fleet"), "inventory", list, "--program", capable,
                     "--connect-limit", "1"},
                    kNobody, {"NUV_HOST_ADDRESSES=127.0.0.1"});
    EXPECT_EQ(r.err.find("setcap"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("nuv-fleet inventory: 1 device"), std::string::npos) << r.out << r.err;
}

}  // namespace
