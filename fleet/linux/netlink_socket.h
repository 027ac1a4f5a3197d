// fleet/linux/netlink_socket.h: questions to the kernel's routing service over
// netlink (a route, the neighbour entries, the neighbour table's size), of
// the kind any user may ask: nothing sent here changes the system.
#pragma once

#include <cstdint>
#include <functional>
#include <linux/netlink.h>

namespace fleet {

// A netlink route socket of this network namespace; closed when it goes.
class NetlinkSocket {
public:
    NetlinkSocket();
    ~NetlinkSocket();
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    bool ok() const { return fd_ >= 0; }

    // Sends `request` (its length, type and flags filled by the caller; the
    // sequence number is set here) and hands each message of the answer to
    // `each`: every part of a dump (NLM_F_DUMP) up to its end, or the one
    // reply. False when nothing usable came back in time or the kernel
    // answered with an error.
    bool ask(nlmsghdr &request, const std::function<void(const nlmsghdr &)> &each);

private:
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

// The payload of attribute `type` among the route attributes that start at
// `first` and fill `length` bytes; null when absent. `size` gets its length.
const void *find_attribute(const void *first, std::size_t length, unsigned short type,
                           std::size_t &size);

}  // namespace fleet
