// tests/fleet/test_fleet_sweep.cpp: discover's sweep on LANs of network
// namespaces of its own: a /24 with devices, an empty /22, a network behind
// a router, and devices whose neighbour answers come late; each with and
// without the privilege of the neighbour pass (CAP_NET_RAW), and with the
// PC's neighbour table watched. Every sweep runs in a PC namespace whose
// routes are checked first: only the test's own networks.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>

#include "tests/fleet/fleet_lan.h"
#include "tests/fleet/neighbour_responder.h"

namespace fleettest {
namespace {

constexpr const char kPcLink[] = "sw0";
constexpr const char kDeviceLink[] = "sw1";

// The sweep's two ways: the neighbour pass (root has CAP_NET_RAW), or the
// TCP pass paced by the neighbour table (the capability dropped).
enum class Privilege { raw, without_raw };

const char *privilege_name(Privilege p) { return p == Privilege::raw ? "raw" : "without_raw"; }

std::string ip_program() { return lan::find_program("ip"); }

bool in_ns(const std::string &ns, const std::vector<std::string> &argv,
           std::string *output = nullptr)
{
    std::vector<std::string> full = {ip_program(), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return lan::run(full, output) == 0;
}

bool ip_ok(const std::vector<std::string> &args)
{
    std::vector<std::string> full = {ip_program()};
    full.insert(full.end(), args.begin(), args.end());
    std::string output;
    bool ok = lan::run(full, &output) == 0;
    EXPECT_TRUE(ok) << output;
    return ok;
}

// The entries of namespace `ns`'s IPv4 neighbour table, whatever their
// state, as `ip neigh` lists them.
std::size_t neighbour_entries(const std::string &ns)
{
    std::string listing;
    if (lan::run({ip_program(), "-4", "-n", ns, "neigh", "show"}, &listing) != 0)
        return 0;
    return static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
}

long hard_limit()
{
    long value = 1024;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/neigh/default/gc_thresh3", "re")) {
        if (std::fscanf(f, "%ld", &value) != 1)
            value = 1024;
        std::fclose(f);
    }
    return value;
}

// The most entries a namespace's neighbour table held while it watched.
class NeighbourPeak {
public:
    explicit NeighbourPeak(std::string ns) : ns_(std::move(ns))
    {
        worker_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), neighbour_entries(ns_));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~NeighbourPeak() { stop(); }
    std::size_t stop()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
        return peak_;
    }

private:
    std::string ns_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> peak_{0};
    std::thread worker_;
};

// The PC's routes: only the networks the test made (no default route, no
// route of the machine's own), so that a sweep reaches nothing else.
void expect_only_own_routes(const std::string &ns, const std::vector<std::string> &networks)
{
    std::string routes;
    ASSERT_EQ(lan::run({ip_program(), "-4", "-n", ns, "route", "show", "table", "all"}, &routes),
              0);
    std::size_t at = 0;
    while (at < routes.size()) {
        std::size_t end = routes.find('\n', at);
        std::string line = routes.substr(at, end - at);
        at = end == std::string::npos ? routes.size() : end + 1;
        if (line.empty())
            continue;
        bool own = line.find(" dev lo ") != std::string::npos;  // its own loopback
        for (const std::string &n : networks)
            own = own || line.find(n) != std::string::npos;
        EXPECT_TRUE(own) << "a route that is not the test's: " << line;
        EXPECT_EQ(line.find("default"), std::string::npos) << line;
    }
}

// Whether process `pid` holds CAP_NET_RAW in its effective set.
bool has_net_raw(pid_t pid)
{
    std::string status = file_bytes("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("CapEff:");
    if (at == std::string::npos)
        return false;
    unsigned long long caps = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (caps >> CAP_NET_RAW & 1) != 0;
}

// nuv-fleet discover started in namespace `pc`; without the capability,
// from a thread whose bounding set lacks it, so that nuv-fleet runs
// without it although it runs as root.
std::unique_ptr<FleetRun> start_discover(const std::string &pc, const std::string &pc_address,
                                         std::vector<std::string> args, const std::string &dir,
                                         Privilege privilege)
{
    args.insert(args.begin(), "discover");
    std::unique_ptr<FleetRun> run;
    std::string why;
    lan::in_namespace(
        pc,
        [&] {
            if (privilege == Privilege::without_raw) {
                EXPECT_EQ(prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0), 0) << std::strerror(errno);
            }
            run = std::make_unique<FleetRun>(std::move(args), pc_address, dir);
        },
        why);
    EXPECT_TRUE(run) << why;
    return run;
}

// The addresses of the devices discover found, from its table.
std::set<std::string> found_addresses(const std::string &out)
{
    std::set<std::string> found;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("10.", 0) == 0 && (line.find("  NUV") != std::string::npos ||
                                          line.find("password needed") != std::string::npos))
            found.insert(line.substr(0, line.find(' ')));
    }
    return found;
}

// A LAN of two namespaces on one veth link: the PC at .1 of `network`
// (a.b.c.0/len), the devices' namespace at .2 and whatever addresses the
// test adds there.
class SweepLan {
public:
    SweepLan(int number, std::string prefix, int length)
        : hosts_(number), prefix_(std::move(prefix)), length_(std::to_string(length))
    {
        if (hosts_.ok())
            ok_ = hosts_.join_by_veth(kPcLink, address(1) + "/" + length_, kDeviceLink,
                                      address(2) + "/" + length_);
    }
    bool ok() const { return ok_; }
    std::string error() const { return hosts_.error(); }
    const std::string &pc() const { return hosts_.pc(); }
    const std::string &devices() const { return hosts_.device(); }
    // `host` counts from the network's first address (a /22 spans four
    // third octets).
    std::string address(int host) const
    {
        in_addr a{};
        inet_pton(AF_INET, (prefix_ + "0").c_str(), &a);
        a.s_addr = htonl(ntohl(a.s_addr) + static_cast<std::uint32_t>(host));
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }
    std::string range() const { return prefix_ + "0/" + length_; }

    bool add_address(int host)
    {
        return host == 2 || ip_ok({"-n", devices(), "address", "add", address(host) + "/" + length_,
                                   "dev", kDeviceLink});
    }
    // A simulated NUV phone at .host.
    bool add_device(int host, const std::string &dir)
    {
        if (!add_address(host))
            return false;
        std::string at = address(host);
        std::unique_ptr<Simulator> sim;
        std::string why;
        lan::in_namespace(
            devices(),
            [&] {
                sim = std::make_unique<Simulator>(
                    at,
                    std::vector<std::string>{"--port", "80", "--product-name", "NUV-730",
                                             "--software-version", "4.0.3(b)"},
                    dir + "/" + at + ".sim");
            },
            why);
        bool ready = sim && !sim->ready_line().empty();
        sims_.push_back(std::move(sim));
        return ready;
    }
    bool add_plain_server(int host, PlainWebServer &server)
    {
        bool started = false;
        std::string why;
        if (add_address(host))
            lan::in_namespace(
                devices(), [&] { started = server.start(address(host)); }, why);
        return started;
    }

private:
    lan::Hosts hosts_;
    std::string prefix_, length_;
    bool ok_ = false;
    std::vector<std::unique_ptr<Simulator>> sims_;
};

#define SWEEP_LAN_OR_SKIP(lan)                                                                     \
    do {                                                                                           \
        if (geteuid() != 0)                                                                        \
            GTEST_SKIP() << "needs root: it makes network namespaces";                             \
        ASSERT_TRUE((lan).ok()) << (lan).error();                                                  \
    } while (0)

// What one discover run showed: its output, its time, and the PC's
// neighbour table at its fullest.
struct Swept {
    int status = -1;
    std::string out, err;
    double seconds = 0;
    std::size_t peak_entries = 0;
};

Swept sweep(const std::string &pc, const std::string &pc_address,
            const std::vector<std::string> &args, const std::string &dir, Privilege privilege,
            double limit_s)
{
    Swept result;
    NeighbourPeak peak(pc);
    auto run = start_discover(pc, pc_address, args, dir, privilege);
    if (!run)
        return result;
    result.status = run->wait(limit_s);
    // What the run left is a peak too, should the last reading have
    // come before it.
    result.peak_entries = std::max(peak.stop(), neighbour_entries(pc));
    result.out = run->out();
    result.err = run->err();
    result.seconds = run->seconds();
    return result;
}

// The capability a run has is what the test means it to have: read from
// a process started the same way, which stays long enough to be looked at.
bool started_with_net_raw(const std::string &pc, Privilege privilege)
{
    bool has = false;
    std::string why;
    lan::in_namespace(
        pc,
        [&] {
            if (privilege == Privilege::without_raw)
                prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0);
            std::string sleep = lan::find_program("sleep");
            std::vector<char *> argv = {sleep.data(), const_cast<char *>("5"), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, sleep.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            has = has_net_raw(pid);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        },
        why);
    return has;
}

// Eight phones, a web server that is not a NUV, and a host that answers
// its neighbour request but refuses port 80, spread over a /24; found with
// and without the neighbour pass, the PC's table holding only the live
// hosts (or, without the pass, staying under half its hard limit).
TEST(FleetSweep, AnAttachedSlash24FindsEveryDeviceAndKeepsTheNeighbourTableSmall)
{
    SweepLan lan(331, "10.227.1.", 24);
    SWEEP_LAN_OR_SKIP(lan);
    std::string dir = work_dir("sweep_24");
    const int kDevices[] = {2, 3, 40, 77, 128, 129, 200, 254};
    for (int host : kDevices)
        ASSERT_TRUE(lan.add_device(host, dir)) << host;
    PlainWebServer web;
    ASSERT_TRUE(lan.add_plain_server(90, web));
    ASSERT_TRUE(lan.add_address(91));  // live, no web server
    expect_only_own_routes(lan.pc(), {"10.227.1."});

    for (Privilege privilege : {Privilege::raw, Privilege::without_raw}) {
        SCOPED_TRACE(privilege_name(privilege));
        EXPECT_EQ(started_with_net_raw(lan.pc(), privilege), privilege == Privilege::raw);
        Swept run = sweep(lan.pc(), lan.address(1), {lan.range()}, dir, privilege, 30.0 * kSlow);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::printf(
            "fleet-report: discover of a /24 with 8 devices (%s): %.2f s, %zu neighbour "
            "entries at most\n",
            privilege_name(privilege), run.seconds, run.peak_entries);
        EXPECT_NE(run.out.find("254 addresses: 8 NUV devices (0 need a password), 1 other web "
                               "server, 245 without one"),
                  std::string::npos)
            << run.out;
        std::set<std::string> expected;
        for (int host : kDevices)
            expected.insert(lan.address(host));
        EXPECT_EQ(found_addresses(run.out), expected) << run.out;
        EXPECT_LT(run.seconds, 4.0 * kSlow) << run.out;
        if (privilege == Privilege::raw) {
            // The neighbours asked, then only the 10 live hosts (and the
            // PC's own address) tried on port 80.
            EXPECT_NE(run.out.find("neighbours on sw0: 253/253 addresses tried, 10 answered"),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("port 80: 11/11 addresses tried, 9 answered"), std::string::npos)
                << run.out;
            EXPECT_LE(run.peak_entries, 10u) << "entries for the live hosts only";
        } else {
            EXPECT_NE(run.out.find("port 80 on sw0, paced by the neighbour table: 253/253 "
                                   "addresses tried, 9 answered"),
                      std::string::npos)
                << run.out;
            EXPECT_LT(static_cast<long>(run.peak_entries), hard_limit() / 2);
        }
    }
}

// A /22 with no device at all: the neighbour pass ends in about two
// seconds and finds none. Without it, the TCP pass goes through the
// neighbour table, as much as it has room for: slower, never over half
// of the table's hard limit.
TEST(FleetSweep, AnEmptySlash22EndsFastFindsNoneAndNeverFillsTheNeighbourTable)
{
    SweepLan lan(332, "10.227.4.", 22);
    SWEEP_LAN_OR_SKIP(lan);
    std::string dir = work_dir("sweep_22");
    expect_only_own_routes(lan.pc(), {"10.227.4."});
    struct Case {
        Privilege privilege;
        double at_most_s;
        const char *pass;
    };
    const Case kCases[] = {
        {Privilege::raw, 4.0, "neighbours on sw0: 1021/1021 addresses tried, 1 answered"},
        {Privilege::without_raw, 90.0,
         "port 80 on sw0, paced by the neighbour table: 1021/1021 addresses tried, 0 answered"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(privilege_name(c.privilege));
        Swept run = sweep(lan.pc(), lan.address(1), {lan.range()}, dir, c.privilege,
                          (c.at_most_s + 30) * kSlow);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::printf(
            "fleet-report: discover of an empty /22 (%s): %.2f s, %zu neighbour entries "
            "at most\n",
            privilege_name(c.privilege), run.seconds, run.peak_entries);
        EXPECT_NE(run.out.find("1022 addresses: 0 NUV devices (0 need a password), 0 other web "
                               "servers, 1022 without one"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.pass), std::string::npos) << run.out;
        EXPECT_EQ(found_addresses(run.out), std::set<std::string>{});
        EXPECT_LT(run.seconds, c.at_most_s * kSlow) << run.out;
        EXPECT_LT(static_cast<long>(run.peak_entries), hard_limit() / 2);
    }
}

// The PC, a router and the devices' network behind it: the devices'
// addresses are not attached to the PC, so no neighbour of theirs is
// asked from it; each is tried on port 80 through the router.
TEST(FleetSweep, ARangeBehindARouterIsFoundByTheTcpPass)
{
    // Two pairs of namespaces: the first pair's second is the router, the
    // second pair's second holds the devices (its first is not used).
    lan::Hosts near(333), far(334);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes network namespaces";
    ASSERT_TRUE(near.ok()) << near.error();
    ASSERT_TRUE(far.ok()) << far.error();
    const std::string pc = near.pc(), router = near.device(), devices = far.device();
    ASSERT_TRUE(near.join_by_veth("sw0", "10.227.8.1/30", "rt0", "10.227.8.2/30"));
    ASSERT_TRUE(ip_ok({"link", "add", "rt1", "netns", router, "type", "veth", "peer", "name", "sw1",
                       "netns", devices}));
    ASSERT_TRUE(near.configure(router, "rt1", "10.227.9.1/27"));
    ASSERT_TRUE(far.configure(devices, "sw1", "10.227.9.2/27"));
    ASSERT_TRUE(in_ns(router, {lan::find_program("sysctl"), "-qw", "net.ipv4.ip_forward=1"}));
    ASSERT_TRUE(ip_ok({"-n", pc, "route", "add", "10.227.9.0/27", "via", "10.227.8.2"}));
    ASSERT_TRUE(ip_ok({"-n", devices, "route", "add", "10.227.8.0/30", "via", "10.227.9.1"}));
    expect_only_own_routes(pc, {"10.227.8.", "10.227.9."});

    std::string dir = work_dir("sweep_router");
    std::vector<std::unique_ptr<Simulator>> sims;
    std::set<std::string> expected;
    for (int host : {2, 17, 30}) {
        std::string at = "10.227.9." + std::to_string(host);
        if (host != 2) {
            ASSERT_TRUE(ip_ok({"-n", devices, "address", "add", at + "/27", "dev", "sw1"}));
        }
        std::string why;
        lan::in_namespace(
            devices,
            [&] {
                sims.push_back(std::make_unique<Simulator>(
                    at, std::vector<std::string>{"--port", "80", "--product-name", "NUV-730"},
                    dir + "/" + at + ".sim"));
            },
            why);
        ASSERT_FALSE(sims.back()->ready_line().empty()) << at;
        expected.insert(at);
    }
    Swept run = sweep(pc, "10.227.8.1", {"10.227.9.0/27"}, dir, Privilege::raw, 30.0 * kSlow);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(found_addresses(run.out), expected) << run.out;
    EXPECT_NE(run.out.find("port 80: 30/30 addresses tried, 3 answered"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("neighbours on"), std::string::npos) << run.out;
    EXPECT_LE(run.peak_entries, 1u) << "the router's entry only";
    EXPECT_LT(run.seconds, 5.0 * kSlow) << run.out;
}

std::uint32_t host_order(const std::string &dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

// A device whose neighbour answer takes 0.8 s is found, with or without
// the neighbour pass; one that takes 1.5 s is found when --sweep-limit
// gives the addresses 2 s.
TEST(FleetSweep, DevicesThatAnswerTheirNeighbourRequestLateAreFound)
{
    SweepLan lan(335, "10.227.12.", 27);
    SWEEP_LAN_OR_SKIP(lan);
    std::string dir = work_dir("sweep_late");
    const int kLate = 5, kLater = 6;
    ASSERT_TRUE(lan.add_device(kLate, dir));
    ASSERT_TRUE(lan.add_device(kLater, dir));
    ASSERT_TRUE(
        in_ns(lan.devices(), {lan::find_program("sysctl"), "-qw",
                              std::string("net.ipv4.conf.") + kDeviceLink + ".arp_ignore=8"}));
    NeighbourResponder late(lan.devices(), kDeviceLink,
                            {{host_order(lan.address(kLate)), {800}},
                             {host_order(lan.address(kLater)), {1500}}});
    ASSERT_TRUE(late.ok());
    expect_only_own_routes(lan.pc(), {"10.227.12."});

    struct Case {
        Privilege privilege;
        std::vector<std::string> options;
        std::vector<int> found;
    };
    const Case kCases[] = {
        {Privilege::raw, {}, {kLate}},
        {Privilege::without_raw, {}, {kLate}},
        {Privilege::raw, {"--sweep-limit", "2"}, {kLate, kLater}},
        {Privilege::without_raw, {"--sweep-limit", "2"}, {kLate, kLater}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(privilege_name(c.privilege)) +
                     (c.options.empty() ? "" : " " + c.options[0] + " " + c.options[1]));
        std::vector<std::string> args = {lan.range()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Swept run = sweep(lan.pc(), lan.address(1), args, dir, c.privilege, 30.0 * kSlow);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::set<std::string> found = found_addresses(run.out);
        for (int host : c.found)
            EXPECT_EQ(found.count(lan.address(host)), 1u) << lan.address(host) << "\n" << run.out;
    }
    EXPECT_GT(late.requests_seen(), 0);
}

// ---- the capability held no longer than the packet socket needs it --------

// The capability sets of a process as /proc/PID/status shows them; `read`
// false when it is gone (or was another program then).
struct CapabilitySets {
    bool read = false;
    std::string name;
    unsigned long long effective = 0, permitted = 0, inheritable = 0, ambient = 0, bounding = 0;
    bool no_new_privs = false;
};

// A file of /proc read whole; "" when its process is gone meanwhile (a
// stream would throw on the read's ESRCH).
std::string proc_text(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && text.size() < (1u << 20))
        text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return n < 0 ? std::string() : text;
}

CapabilitySets capability_sets(pid_t pid)
{
    CapabilitySets sets;
    std::string status = "\n" + proc_text("/proc/" + std::to_string(pid) + "/status");
    auto field = [&](const char *name, int base, unsigned long long &value) {
        std::size_t at = status.find(std::string("\n") + name + ":\t");
        if (at == std::string::npos)
            return false;
        value = std::strtoull(status.c_str() + at + std::strlen(name) + 3, nullptr, base);
        return true;
    };
    unsigned long long nnp = 0;
    sets.read = field("CapEff", 16, sets.effective) && field("CapPrm", 16, sets.permitted) &&
                field("CapInh", 16, sets.inheritable) && field("CapAmb", 16, sets.ambient) &&
                field("CapBnd", 16, sets.bounding) && field("NoNewPrivs", 10, nnp);
    sets.no_new_privs = nnp == 1;
    std::size_t at = status.find("\nName:\t");
    if (at != std::string::npos)
        sets.name = status.substr(at + 7, status.find('\n', at + 7) - at - 7);
    return sets;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent *entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
        std::size_t close = stat.rfind(')');
        int ppid = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// What a watched discover run held: nuv-fleet's sets once its sweep has
// begun (every reading OR-ed), and its upgraders' (the same).
struct HeldCapabilities {
    int fleet_readings = 0, child_readings = 0;
    CapabilitySets fleet, child;
    bool child_without_no_new_privs = false;
};

void add_reading(CapabilitySets &all, const CapabilitySets &one)
{
    all.effective |= one.effective;
    all.permitted |= one.permitted;
    all.inheritable |= one.inheritable;
    all.ambient |= one.ambient;
    all.bounding |= one.bounding;
}

// Reads nuv-fleet's sets every few milliseconds from the moment its
// output shows `pass`, and those of each upgrader it starts, until it ends.
HeldCapabilities watch_capabilities(FleetRun &run, const std::string &pass, double limit_s)
{
    HeldCapabilities held;
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
    while (run.wait(0) < 0 && Clock::now() < deadline) {
        if (run.out().find(pass) != std::string::npos) {
            CapabilitySets fleet = capability_sets(run.pid());
            if (fleet.read && fleet.name == "nuv-fleet") {
                ++held.fleet_readings;
                add_reading(held.fleet, fleet);
            }
            for (pid_t child : children_of(run.pid())) {
                CapabilitySets sets = capability_sets(child);
                if (!sets.read || sets.name != "nuv-upgrade")
                    continue;
                ++held.child_readings;
                add_reading(held.child, sets);
                held.child_without_no_new_privs |= !sets.no_new_privs;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return held;
}

// A host that takes connections on port 80 and never answers: an upgrader
// reading it stays long enough to be looked at.
class SilentServer {
public:
    SilentServer(const std::string &ns, const std::string &address)
    {
        std::string why;
        lan::in_namespace(
            ns, [&] { fd_ = listen_on_port_80(address); }, why);
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// User nobody runs a copy of nuv-fleet that carries the package's grant
// (cap_net_raw) beside an upgrader that carries its own
// (cap_net_bind_service): the neighbour pass runs and finds every device
// of a /22, while nuv-fleet holds no capability in any set, and the
// upgraders it starts hold none either (no_new_privs: their file's grant
// is for serving, which discover does not do). Its bounding set stays the
// user's: only CAP_SETPCAP could empty it.
TEST(FleetSweep, AnOrdinaryUserWithTheGrantSweepsByNeighboursHoldingNoCapability)
{
    SweepLan lan(336, "10.227.16.", 22);
    SWEEP_LAN_OR_SKIP(lan);
    if (access(kAsNobody[0].c_str(), X_OK) != 0 || access("/usr/sbin/setcap", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv and setcap: it runs nuv-fleet as nobody with the grant";
    NobodysCopies copies;
    ASSERT_TRUE(copies.ok());
    ASSERT_EQ(lan::run({"/usr/sbin/setcap", "cap_net_raw=+ep", copies.fleet()}), 0);
    ASSERT_EQ(lan::run({"/usr/sbin/setcap", "cap_net_bind_service=+ep",
                        copies.folder() + "/nuv-upgrade"}),
              0);
    std::string dir = work_dir("sweep_nobody");
    const int kDevices[] = {2, 3, 300, 517, 1000, 1021};
    std::set<std::string> expected;
    for (int host : kDevices) {
        ASSERT_TRUE(lan.add_device(host, dir)) << host;
        expected.insert(lan.address(host));
    }
    ASSERT_TRUE(lan.add_address(700));
    SilentServer silent(lan.devices(), lan.address(700));
    ASSERT_TRUE(silent.ok());
    expect_only_own_routes(lan.pc(), {"10.227.16."});

    std::unique_ptr<FleetRun> run;
    std::string why;
    lan::in_namespace(
        lan.pc(),
        [&] {
            run = std::make_unique<FleetRun>(std::vector<std::string>{"discover", lan.range(),
                                                                      "--list",
                                                                      copies.own() + "/found.txt"},
                                             lan.address(1), dir, "/dev/null",
                                             std::vector<std::string>{}, kAsNobody, copies.fleet());
        },
        why);
    ASSERT_TRUE(run) << why;
    HeldCapabilities held = watch_capabilities(*run, "neighbours on sw0", 60.0 * kSlow);
    ASSERT_EQ(run->wait(30.0 * kSlow), 0) << run->out() << run->err();
    std::printf(
        "fleet-report: discover of a /22 as nobody with cap_net_raw: %.2f s; nuv-fleet "
        "read %d times (bounding set %llx), its upgraders %d times\n",
        run->seconds(), held.fleet_readings, held.fleet.bounding, held.child_readings);

    EXPECT_NE(run->out().find("neighbours on sw0: 1021/1021 addresses tried, 7 answered"),
              std::string::npos)
        << run->out();
    EXPECT_EQ(found_addresses(run->out()), expected) << run->out();
    EXPECT_NE(run->out().find("1022 addresses: 6 NUV devices (0 need a password), 0 other web "
                              "servers, 1 with no answer"),
              std::string::npos)
        << run->out();
    ASSERT_GT(held.fleet_readings, 0);
    EXPECT_EQ(held.fleet.effective, 0u);
    EXPECT_EQ(held.fleet.permitted, 0u);
    EXPECT_EQ(held.fleet.inheritable, 0u);
    EXPECT_EQ(held.fleet.ambient, 0u);
    ASSERT_GT(held.child_readings, 0) << "no upgrader was seen";
    EXPECT_EQ(held.child.effective, 0u);
    EXPECT_EQ(held.child.permitted, 0u);
    EXPECT_EQ(held.child.inheritable, 0u);
    EXPECT_EQ(held.child.ambient, 0u);
    EXPECT_FALSE(held.child_without_no_new_privs);
    EXPECT_NE(file_bytes(copies.own() + "/found.txt").find(lan.address(1021) + "  # NUV-730"),
              std::string::npos);
}

// Twenty phones scattered over a /16, swept as root: every one found
// through the neighbour pass (its progress shown), the PC's neighbour
// table holding the live hosts only, and nuv-fleet without CAP_NET_RAW in
// any set (the bounding set too) once the sweep runs. At 10000 requests a
// second (two to each silent address), to stay short.
TEST(FleetSweep, ASlash16WithScatteredDevicesIsSweptByNeighbours)
{
    SweepLan lan(337, "10.228.0.", 16);
    SWEEP_LAN_OR_SKIP(lan);
    std::string dir = work_dir("sweep_16");
    std::set<std::string> expected;
    for (int k = 0; k < 20; ++k) {
        int host = 2 + k * 3271 + (k * 577) % 1000;  // over every third octet's span
        ASSERT_TRUE(lan.add_device(host, dir)) << host;
        expected.insert(lan.address(host));
    }
    expect_only_own_routes(lan.pc(), {"10.228."});
    // Without the capability the /16 would be tried on port 80 through the
    // neighbour table: refused before anything is sent, the limit named.
    auto refused =
        start_discover(lan.pc(), lan.address(1), {lan.range()}, dir, Privilege::without_raw);
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->wait(30.0 * kSlow), 2) << refused->out() << refused->err();
    EXPECT_NE(refused->err().find("65534 of the addresses would be tried on port 80 one by one "
                                  "(1 reached through no attached network, 65533 on an attached "
                                  "network without the neighbour pass): discover takes at most "
                                  "4096 so"),
              std::string::npos)
        << refused->err();
    EXPECT_NE(refused->err().find("that pass needs cap_net_raw"), std::string::npos)
        << refused->err();
    EXPECT_EQ(refused->out(), "");

    NeighbourPeak peak(lan.pc());
    auto run = start_discover(lan.pc(), lan.address(1), {lan.range(), "--sweep-rate", "10000"}, dir,
                              Privilege::raw);
    ASSERT_TRUE(run);
    HeldCapabilities held = watch_capabilities(*run, "neighbours on sw0", 120.0 * kSlow);
    ASSERT_EQ(run->wait(30.0 * kSlow), 0) << run->out() << run->err();
    std::size_t most = std::max(peak.stop(), neighbour_entries(lan.pc()));
    std::printf(
        "fleet-report: discover of a /16 with 20 devices at 10000 a second (root): "
        "%.2f s, %zu neighbour entries at most\n",
        run->seconds(), most);
    EXPECT_EQ(found_addresses(run->out()), expected) << run->out();
    EXPECT_NE(run->out().find("65534 addresses: 20 NUV devices (0 need a password), 0 other web "
                              "servers, 65514 without one"),
              std::string::npos)
        << run->out();
    // Progress in eighths on a pipe, the last at the end.
    std::string out = run->out();
    std::size_t progress_lines = 0;
    for (std::size_t at = out.find("\nneighbours on sw0: "); at != std::string::npos;
         at = out.find("\nneighbours on sw0: ", at + 1))
        ++progress_lines;
    EXPECT_GE(progress_lines, 8u) << out;
    EXPECT_NE(run->out().find("neighbours on sw0: 65533/65533 addresses tried, 20 answered"),
              std::string::npos)
        << run->out();
    EXPECT_LT(most, 64u);
    ASSERT_GT(held.fleet_readings, 0);
    for (unsigned long long set :
         {held.fleet.effective, held.fleet.permitted, held.fleet.bounding, held.fleet.inheritable})
        EXPECT_EQ(set >> CAP_NET_RAW & 1, 0u) << std::hex << set;
    EXPECT_LT(run->seconds(), 30.0 * kSlow) << run->out();
}

}  // namespace
}  // namespace fleettest
