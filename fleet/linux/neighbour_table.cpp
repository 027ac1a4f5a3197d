// fleet/linux/neighbour_table.cpp: reading the neighbour table over netlink, as
// `ip ntable` and `ip neigh` read it; any user may.
#include "fleet/linux/neighbour_table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

namespace fleet {

namespace {

constexpr char kArpTable[] = "arp_cache";
// Where the limit is also written, for the machine's first namespace; the
// kernel's netlink answer is read first because it is there in every one.
constexpr char kHardLimitFile[] = "/proc/sys/net/ipv4/neigh/default/gc_thresh3";

// States in which an entry holds the neighbour's link address.
constexpr unsigned kResolved = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

struct Request {
    nlmsghdr header;
    union {
        ndtmsg table;
        ndmsg neighbour;
    };
};

long read_number_file(const char *path)
{
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return -1;
    long value = -1;
    if (std::fscanf(f, "%ld", &value) != 1)
        value = -1;
    std::fclose(f);
    return value;
}

bool dump_neighbours(NetlinkSocket &netlink,
                     const std::function<void(std::uint32_t, unsigned)> &each)
{
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.neighbour.ndm_family = AF_INET;
    return netlink.ask(request.header, [&](const nlmsghdr &m) {
        if (m.nlmsg_type != RTM_NEWNEIGH || m.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
            return;
        const ndmsg *entry = static_cast<const ndmsg *>(NLMSG_DATA(&m));
        if (entry->ndm_family != AF_INET)
            return;
        std::size_t size = 0;
        const void *key =
            find_attribute(reinterpret_cast<const char *>(entry) + NLMSG_ALIGN(sizeof(ndmsg)),
                           m.nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)), NDA_DST, size);
        if (key == nullptr || size != 4)
            return;
        std::uint32_t address = 0;
        std::memcpy(&address, key, 4);
        each(ntohl(address), entry->ndm_state);
    });
}

}  // namespace

bool read_neighbour_table(NetlinkSocket &netlink, NeighbourTable &table)
{
    table = NeighbourTable{};
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndtmsg));
    request.header.nlmsg_type = RTM_GETNEIGHTBL;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.table.ndtm_family = AF_INET;
    bool answered = netlink.ask(request.header, [&](const nlmsghdr &m) {
        if (m.nlmsg_type != RTM_NEWNEIGHTBL || m.nlmsg_len < NLMSG_LENGTH(sizeof(ndtmsg)))
            return;
        const char *first = static_cast<const char *>(NLMSG_DATA(&m)) + NLMSG_ALIGN(sizeof(ndtmsg));
        std::size_t length = m.nlmsg_len - NLMSG_LENGTH(sizeof(ndtmsg));
        std::size_t size = 0;
        const char *name =
            static_cast<const char *>(find_attribute(first, length, NDTA_NAME, size));
        if (name == nullptr || size != sizeof kArpTable || std::memcmp(name, kArpTable, size) != 0)
            return;
        // One message of the dump describes the table; the others, without
        // these two, describe each link's settings.
        const void *limit = find_attribute(first, length, NDTA_THRESH3, size);
        if (limit != nullptr && size == sizeof(std::uint32_t)) {
            std::uint32_t value = 0;
            std::memcpy(&value, limit, sizeof value);
            table.hard_limit = value;
        }
        const void *config = find_attribute(first, length, NDTA_CONFIG, size);
        if (config != nullptr && size >= sizeof(ndt_config)) {
            ndt_config facts{};
            std::memcpy(&facts, config, sizeof facts);
            table.entries = facts.ndtc_entries;
        }
    });
    if (table.hard_limit <= 0)
        table.hard_limit = read_number_file(kHardLimitFile);
    return answered && table.entries >= 0 && table.hard_limit > 0;
}

long neighbour_ceiling(long hard_limit)
{
    // Seven sixteenths: under half by a sixteenth, room for what the rest
    // of the machine resolves between two readings.
    return hard_limit > 0 ? hard_limit * 7 / 16 : 0;
}

std::size_t neighbour_room(const NeighbourTable &table)
{
    long room = neighbour_ceiling(table.hard_limit) - std::max(0L, table.entries);
    return room > 0 ? static_cast<std::size_t>(room) : 0;
}

bool resolved_neighbours(NetlinkSocket &netlink, std::vector<std::uint32_t> &addresses)
{
    addresses.clear();
    bool ok = dump_neighbours(netlink, [&](std::uint32_t address, unsigned state) {
        if ((state & kResolved) != 0)
            addresses.push_back(address);
    });
    std::sort(addresses.begin(), addresses.end());
    return ok;
}

}  // namespace fleet
