// tests/fleet/test_fleet_neighbour_pass.cpp: discover's neighbour pass alone
// (ask_neighbours) on a LAN of network namespaces of its own (10.229.0.0/19,
// as root), read from the requests as a host of the LAN took them in: each
// silent address asked twice, its second request no sooner than half its
// limit after the first and no later than twice the limit; the pace never
// above the rate and kept to the last request; the pass ending half a limit
// after that request; and hosts that answer at once, late within the
// limit, or only their second request (the first lost), all found.
#include <arpa/inet.h>
#include <net/if.h>
#include <set>

#include "fleet/linux/address_path.h"
#include "fleet/linux/neighbour_pass.h"
#include "tests/fleet/fleet_fixture.h"
#include "tests/fleet/neighbour_responder.h"
#include "tests/lan/lan_host.h"

namespace fleettest {
namespace {

using Time = NeighbourResponder::Clock::time_point;
using std::chrono::milliseconds;

constexpr const char kPcLink[] = "np0";
constexpr const char kDeviceLink[] = "np1";

std::uint32_t host_order(const std::string &dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

double seconds_between(Time from, Time to)
{
    return std::chrono::duration<double>(to - from).count();
}

// What one pass did: which addresses answered, when it was called and
// when it ended, its last progress report.
struct PassRun {
    fleet::NeighbourPass result = fleet::NeighbourPass::failed;
    std::vector<bool> answered;
    Time began, ended;
    std::size_t settled = 0, found = 0;
};

PassRun run_pass(const std::string &pc, const std::vector<std::uint32_t> &addresses,
                 const fleet::NeighbourSettings &settings)
{
    PassRun run;
    run.began = NeighbourResponder::Clock::now();
    std::string why;
    bool entered = lan::in_namespace(
        pc,
        [&] {
            fleet::AttachedLink link;
            int index = static_cast<int>(if_nametoindex(kPcLink));
            if (!fleet::attached_link(index, host_order("10.229.0.1"), link))
                return;
            bool stopped = false;
            run.result = fleet::ask_neighbours(
                link, addresses, settings,
                [&](std::size_t settled, std::size_t found) {
                    run.settled = settled;
                    run.found = found;
                },
                run.answered, stopped);
            run.ended = NeighbourResponder::Clock::now();
            EXPECT_FALSE(stopped);
        },
        why);
    EXPECT_TRUE(entered) << why;
    return run;
}

// 8188 addresses at 8000 requests a second with a limit of 0.4 s: the
// seconds requests wait for new addresses until they are 0.8 s old, so
// the overdue ones and the tail after the last new address are both
// exercised, in about 2.3 s.
TEST(NeighbourPass, SilentAddressesAreAskedTwiceWithinTheirWaitsAtAPaceKeptToTheEnd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes network namespaces and a packet socket";
    lan::Hosts hosts(341);
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    ASSERT_TRUE(hosts.join_by_veth(kPcLink, "10.229.0.1/19", kDeviceLink, "10.229.0.2/19"))
        << hosts.error();
    ASSERT_EQ(lan::run({lan::find_program("ip"), "netns", "exec", hosts.device(),
                        lan::find_program("sysctl"), "-qw",
                        std::string("net.ipv4.conf.") + kDeviceLink + ".arp_ignore=8"},
                       nullptr),
              0);

    std::vector<std::uint32_t> addresses;
    for (std::uint32_t a = host_order("10.229.0.3"); a <= host_order("10.229.31.254"); ++a)
        addresses.push_back(a);
    const std::uint32_t at_once = host_order("10.229.1.10");
    const std::uint32_t late = host_order("10.229.9.20");
    const std::uint32_t second_only = host_order("10.229.17.30");
    const std::uint32_t last_second_late = host_order("10.229.31.200");
    NeighbourResponder lan_hosts(
        hosts.device(), kDeviceLink,
        {{at_once, {0}}, {late, {300}}, {second_only, {0, true}}, {last_second_late, {120, true}}});
    ASSERT_TRUE(lan_hosts.ok());

    fleet::NeighbourSettings settings;
    settings.rate = 8000;
    settings.limit_ms = 400;
    const double half = 0.2, rest = 0.2, overdue = 0.8, step = 1.0 / settings.rate;
    PassRun run = run_pass(hosts.pc(), addresses, settings);
    ASSERT_EQ(run.result, fleet::NeighbourPass::done);
    auto asked = lan_hosts.asked();

    // Found: those four, and only those.
    std::set<std::uint32_t> found;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (run.answered[i])
            found.insert(addresses[i]);
    EXPECT_EQ(found, (std::set<std::uint32_t>{at_once, late, second_only, last_second_late}));
    EXPECT_EQ(run.settled, addresses.size());
    EXPECT_EQ(run.found, 4u);
    EXPECT_EQ(asked[at_once].size(), 1u);
    EXPECT_EQ(asked[second_only].size(), 2u);
    EXPECT_EQ(asked[last_second_late].size(), 2u);

    // Each silent address: two requests, the second within its bounds.
    std::vector<Time> all;
    std::size_t wrong = 0;
    for (std::uint32_t a : addresses) {
        const std::vector<Time> &times = asked[a];
        all.insert(all.end(), times.begin(), times.end());
        if (found.count(a) != 0)
            continue;
        double gap = times.size() == 2 ? seconds_between(times[0], times[1]) : -1;
        // The times are the receiving kernel's: 10 ms for the one taken in
        // later than the other.
        bool right = gap >= half - 0.01 && gap <= overdue + 0.05 * kSlow;
        if (!right && ++wrong <= 5)
            ADD_FAILURE() << "address " << a << ": " << times.size()
                          << " requests, the second after " << gap << " s";
    }
    EXPECT_EQ(wrong, 0u);

    // The pace: never above the rate since the pass began, and kept to the
    // last request (no stretch where the link waits on requests not yet
    // due).
    std::sort(all.begin(), all.end());
    ASSERT_GT(all.size(), 2 * addresses.size() - 8);
    std::size_t faster = 0;
    for (std::size_t k = 1; k < all.size(); ++k)
        if (seconds_between(run.began, all[k]) < (k - 1) * step - 0.001)
            ++faster;
    EXPECT_EQ(faster, 0u) << "requests ahead of the pace";
    double span = seconds_between(all.front(), all.back());
    EXPECT_LE(span, (all.size() - 1) * step + 0.1 * kSlow) << all.size() << " requests";

    // The end: the last request's wait whole, and little more.
    double tail = seconds_between(all.back(), run.ended);
    std::printf(
        "fleet-report: neighbour pass, %zu requests: %.3f s from the first to the last "
        "(%.3f s at the pace), ended %.3f s after the last\n",
        all.size(), span, (all.size() - 1) * step, tail);
    EXPECT_GE(tail, rest - 0.01);
    EXPECT_LE(tail, rest + 0.1 * kSlow);
}

}  // namespace
}  // namespace fleettest
