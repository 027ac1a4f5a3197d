// tests/platform/test_program_start.cpp: what the native programs do before
// their first screen: the command line of all five, and the check of the
// TFTP ports' privilege, run as an ordinary user in a network namespace of
// the test's own (the privileged-port threshold is per namespace).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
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
    std::string out, err;
    double seconds = 0;
};

// Runs `argv` without a shell, as `uid` (0: as the test), with `env` added.
// With `until_line`, the program is killed once its standard output holds
// that text: a screen it shows means it went past its start.
Outcome run(const std::vector<std::string> &argv, uid_t uid,
            const std::vector<std::string> &env = {}, const std::string &until_line = "")
{
    int out[2], err[2], in[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0)
        return {};
    auto started = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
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
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    bool killed = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        if (spent.count() >= kLimitMs ||
            ::poll(fds, 2, kLimitMs - static_cast<int>(spent.count())) <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[4096];
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
                continue;
            }
            (i == 0 ? r.out : r.err).append(chunk, static_cast<size_t>(n));
        }
        if (!until_line.empty() && r.out.find(until_line) != std::string::npos) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    ::close(in[1]);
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
            EXPECT_NE(r.out.find("sage: " + std::string(p.name)), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "") << flag;
        }
    }
}

// An argument the program does not take: status 2, nothing on standard
// output, and on standard error the upgraders' usage (they take no other
// argument), or the tools' reason and where their options are listed.
TEST(ProgramCommandLine, AnythingElseIsRefusedWithTheUsage)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *told;  // in what standard error says
    };
    const Case cases[] = {
        {"nuv-upgrade", {"--bogus"}, "Usage: nuv-upgrade [--help | --version]"},
        {"nuv-upgrade", {"10.1.0.13"}, "unexpected argument \"10.1.0.13\""},
        {"nuv-upgrade", {"--version", "extra"}, "unexpected argument \"extra\""},
        {"nuv-upgrade-adapter", {"-x"}, "Usage: nuv-upgrade-adapter [--help | --version]"},
        {"nuv-upgrade-transition", {"--help", "--version"}, "Usage: nuv-upgrade-transition"},
        {"nuv-fleet", {"--bogus"}, "unknown option --bogus (try --help)"},
        {"nuv-device-sim", {"--bogus"}, "unknown option '--bogus' (see --help)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program(c.name)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(std::string(c.name) + " " + c.args[0]);
        Outcome r = run(argv, 0, {"NUV_UI=script"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    }
}

// ---- the privilege check: as root, in a namespace of the test's own ----

class PortPrivilege : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: it makes a network namespace and runs the programs as "
                            "user nobody there (CI runs as root)";
        // This process alone: gtest_discover_tests runs each test in one.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    }

    // The namespace's privileged-port threshold.
    static void set_threshold(int port)
    {
        FILE *f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%d\n", port);
        ASSERT_EQ(std::fclose(f), 0);
    }

    // A copy of `name` in the test's work folder, which nobody can run.
    static std::string copy_of(const char *name, const char *as)
    {
        std::string to = std::string(PRIVILEGE_WORK) + "/" + as;
        std::string command = "cp '" + program(name) + "' '" + to + "' && chmod 755 '" + to + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return to;
    }
};

constexpr const char *kUpgraders[] = {"nuv-upgrade", "nuv-upgrade-adapter",
                                      "nuv-upgrade-transition"};
const std::vector<std::string> kScriptEnv = {"NUV_UI=script", "NUV_HOST_ADDRESSES=127.0.0.1"};
constexpr char kFirstScreen[] = "open 1 139";

// The threshold of a fresh namespace (1024): nobody may not serve TFTP.
// The program says what to do and ends at once, showing nothing.
TEST_F(PortPrivilege, WithoutItTheUpgraderSaysWhatToDoAndShowsNothing)
{
    for (const char *name : kUpgraders) {
        SCOPED_TRACE(name);
        Outcome r = run({program(name)}, kNobody, kScriptEnv, kFirstScreen);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_LT(r.seconds, 1.0);
        EXPECT_EQ(r.out, "") << "nothing shown";
        EXPECT_NE(r.err.find("as root"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("setcap cap_net_bind_service=+ep " + program(name)), std::string::npos)
            << r.err;
    }
}

// What is no reason to stop: some ports of the range allowed, every port in
// use (the listener says so itself, later), the program's own capability,
// root.
TEST_F(PortPrivilege, TheUpgraderGoesOnWhenAPortCanBeHadOrIsMerelyInUse)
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
        {"ports from 100 up allowed", 100, false, program("nuv-upgrade"), kNobody},
        {"every port in use", 69, true, program("nuv-upgrade"), kNobody},
        {"the program's capability", 1024, false, capable, kNobody},
        {"root", 1024, false, program("nuv-upgrade"), 0},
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
        Outcome r = run({c.program}, c.uid, kScriptEnv, kFirstScreen);
        EXPECT_NE(r.out.find(kFirstScreen), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("setcap"), std::string::npos) << r.err;
        for (int fd : held)
            ::close(fd);
    }
}

// nuv-fleet checks once, before any program runs: a program that would
// record its start never runs. A program carrying the capability is let by.
TEST_F(PortPrivilege, TheFleetChecksBeforeItStartsAnyDevice)
{
    std::string marker = std::string(PRIVILEGE_WORK) + "/fleet-started-a-program";
    std::remove(marker.c_str());
    std::string recorder = std::string(PRIVILEGE_WORK) + "/recording-program";
    FILE *f = std::fopen(recorder.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\ntouch '%s'\nexit 0\n", marker.c_str());
    std::fclose(f);
    ::chmod(recorder.c_str(), 0755);
    std::string list = std::string(PRIVILEGE_WORK) + "/devices.txt";
    f = std::fopen(list.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "127.0.0.2\n");
    std::fclose(f);

    for (const char *mode : {"upgrade", "inventory"}) {
        SCOPED_TRACE(mode);
        Outcome r = run({program("nuv-fleet"), mode, list, "--program", recorder}, kNobody);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("as root"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("setcap cap_net_bind_service=+ep " + recorder), std::string::npos)
            << r.err;
        EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the fleet started a program";
    }

    std::string capable = copy_of("nuv-upgrade", "nuv-upgrade-for-fleet");
    EXPECT_FALSE(program_may_bind_ports(capable));
    ASSERT_EQ(std::system(("setcap cap_net_bind_service=+ep '" + capable + "'").c_str()), 0);
    EXPECT_TRUE(program_may_bind_ports(capable));
    // Past the check, the fleet runs its program (and, here, fails the
    // device it cannot reach: status 1, not 2).
    Outcome r =
        run({program("nuv-fleet"), "inventory", list, "--program", capable, "--connect-limit", "1"},
            kNobody, {"NUV_HOST_ADDRESSES=127.0.0.1"});
    EXPECT_EQ(r.err.find("setcap"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("nuv-fleet inventory: 1 device"), std::string::npos) << r.out << r.err;
}

}  // namespace
