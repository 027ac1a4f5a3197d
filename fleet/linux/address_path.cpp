// fleet/linux/address_path.cpp: a route question to the kernel for each address
// (the answer the PC's own traffic would get, policy rules included), and
// the link's facts from the socket interface.
#include "fleet/linux/address_path.h"

#include <arpa/inet.h>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fleet/linux/netlink_socket.h"

namespace fleet {

namespace {

// Netlink header, route message and room for attributes in one zeroed buffer. Only RTA_DST is
// added, RTA_LENGTH(4) = 8 bytes, well within the 64.
struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
};

// The kernel's route to `address`: attached when it is a plain unicast
// route without a gateway.
AddressPath ask_route(NetlinkSocket &netlink, std::uint32_t address)
{
    RouteRequest request{};
    // The length first covers header and rtmsg only; it is grown once the attribute is written.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.route.rtm_family = AF_INET;
    // A destination length of 32 asks for the route to this one host, not to its network.
    request.route.rtm_dst_len = 32;
    // The attribute sits right after the aligned header and rtmsg, which is where the kernel looks
    // for the first attribute.
    rtattr *destination = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&request.header) +
                                                     NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(4);
    std::uint32_t wire = htonl(address);
    std::memcpy(RTA_DATA(destination), &wire, 4);
    // The length now covers the attribute too: the aligned header and rtmsg, plus 8.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(4);

    AddressPath path;
    // A reply that is not a route, a route that is not unicast or that has a gateway or via, or
    // one lacking an int output link or a 4-byte preferred source leaves `path` as
    // default-constructed.
    netlink.ask(request.header, [&](const nlmsghdr &m) {
        if (m.nlmsg_type != RTM_NEWROUTE || m.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const rtmsg *route = static_cast<const rtmsg *>(NLMSG_DATA(&m));
        const char *first = reinterpret_cast<const char *>(route) + NLMSG_ALIGN(sizeof(rtmsg));
        // The earlier length check makes nlmsg_len cover the rtmsg, so this subtraction does not
        // wrap.
        std::size_t length = m.nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg));
        std::size_t size = 0;
        if (route->rtm_type != RTN_UNICAST ||
            find_attribute(first, length, RTA_GATEWAY, size) != nullptr ||
            find_attribute(first, length, RTA_VIA, size) != nullptr)
            return;
        const void *link = find_attribute(first, length, RTA_OIF, size);
        if (link == nullptr || size != sizeof(int))
            return;
        const void *source = find_attribute(first, length, RTA_PREFSRC, size);
        if (source == nullptr || size != 4)
            return;
        std::uint32_t from = 0;
        std::memcpy(&from, source, 4);
        // RTA_OIF holds the interface index and RTA_PREFSRC a network-order address, which is
        // turned into host order for `source`.
        std::memcpy(&path.link, link, sizeof(int));
        path.source = ntohl(from);
        path.kind = PathKind::attached;
    });
    return path;
}

}  // namespace

std::vector<AddressPath> address_paths(const std::vector<std::uint32_t> &addresses)
{
    // One entry per address, in the same order: paths[i] answers addresses[i].
    std::vector<AddressPath> paths(addresses.size());
    NetlinkSocket netlink;
    if (!netlink.ok())
        return paths;  // all routed: the TCP pass, as without a neighbour pass
    for (std::size_t i = 0; i < addresses.size(); ++i)
        paths[i] = ask_route(netlink, addresses[i]);
    return paths;
}

bool attached_link(int index, std::uint32_t source, AttachedLink &link)
{
    // Reset first, so a false return leaves `link` empty.
    link = AttachedLink{};
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof name);
    bool flags_read = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags are saved before the second ioctl, because ifr_flags and ifr_hwaddr share the
    // ifreq union and that call overwrites them.
    short flags = request.ifr_flags;
    bool hardware_read = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    close(fd);
    // True only for an interface that is up, uses ARP and is Ethernet, after both its flags and
    // its hardware address were read.
    if (!flags_read || !hardware_read || (flags & IFF_UP) == 0 || (flags & IFF_NOARP) != 0 ||
        request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return false;
    link.index = index;
    link.name = name;
    // Copies sizeof link.hardware bytes from the start of the hardware address's sa_data.
    std::memcpy(link.hardware, request.ifr_hwaddr.sa_data, sizeof link.hardware);
    link.source = source;
    return true;
}

}  // namespace fleet
