// tests/fleet/test_fleet_tcp_sweep.cpp: discover's TCP pass (fleet/tcp_sweep.h),
// its one loop over Linux's calls, on loopback addresses of its own
// (127.0.247.1 to .3, one port): an address that takes the connection, one
// that refuses it, and a silent one (a listener whose queue is full, so its
// connects wait) given up at the limit; a window of one; the pace's hook
// holding starts back; and the hook that gives a silent connection its
// limit once more, never twice.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fleet/tcp_sweep.h"

namespace fleet {
namespace {

using Clock = std::chrono::steady_clock;

// A sanitizer build runs several times slower: the upper bounds on time
// grow by this factor.
constexpr double kSlow = FLEET_SLOW_FACTOR;

constexpr std::uint32_t kTakes = 0x7F00F701;    // 127.0.247.1
constexpr std::uint32_t kRefuses = 0x7F00F702;  // 127.0.247.2
constexpr std::uint32_t kSilent = 0x7F00F703;   // 127.0.247.3

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listener on `address`; `port` 0 takes a free one. With `full`, its
// queue holds one connection, made here and never taken: a further
// connect gets no answer until it gives up.
struct Listener {
    int fd = -1, filler = -1;
    unsigned short port = 0;
    Listener(std::uint32_t address, unsigned short wanted, bool full)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(wanted);
        at.sin_addr.s_addr = htonl(address);
        socklen_t size = sizeof at;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
            listen(fd, full ? 0 : 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            return;
        if (full) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(filler, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
                return;
        }
        port = ntohs(at.sin_port);
    }
    ~Listener()
    {
        if (filler >= 0)
            close(filler);
        if (fd >= 0)
            close(fd);
    }
};

// The three kinds of address on one port.
struct ThreeHosts {
    Listener takes{kTakes, 0, false};
    Listener silent{kSilent, takes.port, true};
    bool ok() const { return takes.port != 0 && silent.port == takes.port; }
};

TEST(TcpSweep, TakenRefusedAndSilentAddressesEachEndTheirWay)
{
    ThreeHosts hosts;
    ASSERT_TRUE(hosts.ok());
    struct Case {
        int at_once;
        std::vector<std::uint32_t> addresses;
        std::vector<bool> answered;
    };
    const Case kCases[] = {
        {64, {kTakes, kRefuses, kSilent}, {true, false, false}},
        // A window of one still tries every address, in turn.
        {1, {kSilent, kTakes, kRefuses, kTakes}, {false, true, false, true}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.at_once);
        TcpSweep settings;
        settings.port = hosts.takes.port;
        settings.at_once = c.at_once;
        settings.limit_ms = 300;
        std::vector<std::pair<std::size_t, std::size_t>> seen;
        bool stopped = true;
        auto start = Clock::now();
        std::vector<bool> answered = sweep_port(
            c.addresses, settings,
            [&](std::size_t done, std::size_t found) {
                seen.push_back({done, found});
            },
            stopped);
        double took = seconds_since(start);
        EXPECT_FALSE(stopped);
        EXPECT_EQ(answered, c.answered);
        ASSERT_EQ(seen.size(), c.addresses.size());
        EXPECT_EQ(seen.back().first, c.addresses.size());
        EXPECT_EQ(seen.back().second,
                  static_cast<std::size_t>(std::count(c.answered.begin(), c.answered.end(), true)));
        // The silent one costs its limit, once.
        EXPECT_GE(took, 0.29);
        EXPECT_LT(took, 0.9 * kSlow);
    }
}

TEST(TcpSweep, ThePaceHoldsStartsBackAndASilentConnectionIsExtendedOnce)
{
    ThreeHosts hosts;
    ASSERT_TRUE(hosts.ok());
    TcpSweep settings;
    settings.port = hosts.takes.port;
    settings.limit_ms = 200;
    auto start = Clock::now();
    int starts = 0, asked_to_extend = 0;
    // Nothing starts for the first 100 ms, then one a time.
    settings.may_start = [&](SweepClock::time_point now) {
        if (now - start < std::chrono::milliseconds(100))
            return false;
        ++starts;
        return true;
    };
    settings.extend = [&](std::uint32_t address, SweepClock::time_point) {
        EXPECT_EQ(address, kSilent);
        ++asked_to_extend;
        return true;
    };
    bool stopped = true;
    std::vector<bool> answered =
        sweep_port({kTakes, kSilent, kRefuses}, settings, nullptr, stopped);
    double took = seconds_since(start);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(answered, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(asked_to_extend, 1);
    // 0.1 s held back, then the silent one's limit twice.
    EXPECT_GE(took, 0.49);
    EXPECT_LT(took, 1.2 * kSlow);
}

}  // namespace
}  // namespace fleet
