// fleet/linux/address_sweep.cpp: the passes of discover's sweep: the addresses
// sorted by how they are reached, a neighbour pass per attached link, and
// one TCP pass over the live neighbours and the routed addresses.
#include "fleet/address_sweep.h"

#include <algorithm>
#include <utility>

#include "common/visible_text.h"
#include "fleet/address_range.h"
#include "fleet/linux/address_path.h"
#include "fleet/linux/neighbour_pace.h"
#include "fleet/linux/neighbour_pass.h"
#include "fleet/linux/packet_socket.h"
#include "fleet/linux/stop_pipe.h"
#include "fleet/tcp_sweep.h"

namespace fleet {

namespace {

// The addresses of one attached link, asked from one of the PC's addresses.
struct LinkGroup {
    int link = 0;
    std::uint32_t source = 0;
    std::vector<std::size_t> members;  // indexes into the sweep's addresses
};

// The paths the size check found, kept for the sweep that follows it on
// the same addresses moments later: a /16's 65,536 route lookups (about
// 0.2 s) are made once.
struct KnownPaths {
    std::vector<std::uint32_t> addresses;
    std::vector<AddressPath> paths;
};
KnownPaths known_paths;

std::vector<AddressPath> paths_of(const std::vector<std::uint32_t> &addresses)
{
    KnownPaths known = std::move(known_paths);
    known_paths = {};
    if (known.addresses == addresses)
        return std::move(known.paths);
    return address_paths(addresses);
}

std::vector<LinkGroup> link_groups(const std::vector<AddressPath> &paths)
{
    std::vector<LinkGroup> groups;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].kind != PathKind::attached)
            continue;
        auto same = [&](const LinkGroup &g) {
            return g.link == paths[i].link && g.source == paths[i].source;
        };
        auto g = std::find_if(groups.begin(), groups.end(), same);
        if (g == groups.end())
            g = groups.insert(groups.end(), LinkGroup{paths[i].link, paths[i].source, {}});
        g->members.push_back(i);
    }
    return groups;
}

std::vector<std::uint32_t> addresses_of(const std::vector<std::uint32_t> &addresses,
                                        const std::vector<std::size_t> &members)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i : members)
        out.push_back(addresses[i]);
    return out;
}

// A TCP pass over `members`; those that took the connection are marked in
// `answered`.
void port_pass(const std::string &name, const std::vector<std::uint32_t> &addresses,
               const std::vector<std::size_t> &members, const TcpSweep &settings,
               const std::function<void(const PassProgress &)> &report, std::vector<bool> &answered,
               bool &stopped)
{
    auto progress = [&](std::size_t tried, std::size_t found) {
        if (report)
            report({name, tried, members.size(), found});
    };
    std::vector<bool> took =
        sweep_port(addresses_of(addresses, members), settings, progress, stopped);
    for (std::size_t k = 0; k < members.size(); ++k)
        if (took[k])
            answered[members[k]] = true;
}

}  // namespace

bool check_sweep_size(const std::vector<std::uint32_t> &addresses, std::string &why)
{
    if (addresses.size() <= kMostPortAddresses)
        return true;
    std::size_t routed = 0, attached = 0;
    known_paths = {addresses, address_paths(addresses)};
    for (const AddressPath &p : known_paths.paths)
        ++(p.kind == PathKind::routed ? routed : attached);
    bool neighbours = have_packet_socket();
    std::size_t by_port = routed + (neighbours ? 0 : attached);
    if (by_port <= kMostPortAddresses)
        return true;
    std::string where;
    if (routed > 0)
        where = std::to_string(routed) + " reached through no attached network";
    if (!neighbours && attached > 0)
        where += (where.empty() ? "" : ", ") + std::to_string(attached) +
                 " on an attached network without the neighbour pass";
    why = std::to_string(by_port) + " of the addresses would be tried on port 80 one by one (" +
          where + "): discover takes at most " + std::to_string(kMostPortAddresses) +
          " so. On a network attached to this PC it takes " +
          std::to_string(kMostDiscoverAddresses) + ", its neighbours asked first";
    if (!neighbours)
        why += "; that pass needs cap_net_raw (root, or the package's grant to nuv-fleet)";
    return false;
}

std::vector<bool> sweep_addresses(const std::vector<std::uint32_t> &addresses,
                                  const SweepLimits &limits,
                                  const std::function<void(const PassProgress &)> &report,
                                  bool &stopped)
{
    int stop_fd = stop_pipe_fd();
    // The packet socket opened at start, bound to each link in turn and
    // closed when the sweep ends; without one each pass tries to open its
    // own (a test's process as root).
    PacketSocket packets(take_start_packet_socket());
    stopped = false;
    std::vector<bool> answered(addresses.size(), false);
    std::vector<AddressPath> paths = paths_of(addresses);
    std::vector<std::size_t> port80;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (paths[i].kind == PathKind::routed)
            port80.push_back(i);

    TcpSweep direct;
    direct.at_once = limits.at_once;
    direct.limit_ms = limits.limit_ms;
    for (const LinkGroup &group : link_groups(paths)) {
        AttachedLink link;
        if (!attached_link(group.link, group.source, link)) {
            port80.insert(port80.end(), group.members.begin(), group.members.end());
            continue;
        }
        std::string name = visible_text(link.name);
        std::vector<std::uint32_t> asked = addresses_of(addresses, group.members);
        NeighbourSettings settings{limits.rate, limits.limit_ms, stop_fd, packets.get()};
        auto progress = [&](std::size_t tried, std::size_t found) {
            if (report)
                report({"neighbours on " + name, tried, asked.size(), found});
        };
        std::vector<bool> live;
        NeighbourPass pass = ask_neighbours(link, asked, settings, progress, live, stopped);
        if (stopped)
            return answered;
        if (pass == NeighbourPass::done) {
            for (std::size_t k = 0; k < group.members.size(); ++k)
                if (live[k])
                    port80.push_back(group.members[k]);
            continue;
        }
        // No packet socket here: each connection asks its neighbour through
        // the kernel, as many as the neighbour table has room for.
        TcpSweep paced = direct;
        NeighbourPace pace(limits.rate);
        pace_by_neighbour_table(paced, pace);
        paced.at_once = static_cast<int>(group.members.size());
        port_pass("port 80 on " + name + ", paced by the neighbour table", addresses, group.members,
                  paced, report, answered, stopped);
        if (stopped)
            return answered;
    }
    std::sort(port80.begin(), port80.end());
    if (!port80.empty())
        port_pass("port 80", addresses, port80, direct, report, answered, stopped);
    return answered;
}

}  // namespace fleet
