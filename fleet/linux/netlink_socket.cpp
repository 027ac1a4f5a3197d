// fleet/linux/netlink_socket.cpp: one request and its answer on a netlink route
// socket, every length checked with the netlink macros before it is read.
#include "fleet/linux/netlink_socket.h"

#include <cstring>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace fleet {

namespace {

// Enough for a few hundred neighbour entries a read; a dump comes in as
// many reads as it needs.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// A kernel that does not answer in this time is not waited for: the
// sweep then goes on without what it asked.
constexpr long kAnswerLimitMs = 2000;

}  // namespace

NetlinkSocket::NetlinkSocket()
{
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0)
        return;
    timeval limit{kAnswerLimitMs / 1000, (kAnswerLimitMs % 1000) * 1000};
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

NetlinkSocket::~NetlinkSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

bool NetlinkSocket::ask(nlmsghdr &request, const std::function<void(const nlmsghdr &)> &each)
{
    if (fd_ < 0)
        return false;
    request.nlmsg_seq = ++sequence_;
    request.nlmsg_pid = 0;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(request.nlmsg_len))
        return false;
    bool dump = (request.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    alignas(nlmsghdr) static thread_local char buffer[kReceiveBuffer];
    for (;;) {
        sockaddr_nl from{};
        socklen_t from_size = sizeof from;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                             &from_size);
        if (n <= 0)
            return false;
        if (from.nl_pid != 0)
            continue;  // only the kernel answers
        int left = static_cast<int>(n);
        for (const nlmsghdr *m = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(m, left);
             m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_seq != request.nlmsg_seq)
                continue;  // the late answer of an earlier question
            if (m->nlmsg_type == NLMSG_DONE)
                return true;
            if (m->nlmsg_type == NLMSG_ERROR) {
                if (m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return false;
                const nlmsgerr *error = static_cast<const nlmsgerr *>(NLMSG_DATA(m));
                return error->error == 0 && !dump;
            }
            each(*m);
            if (!dump)
                return true;
        }
    }
}

const void *find_attribute(const void *first, std::size_t length, unsigned short type,
                           std::size_t &size)
{
    int left = static_cast<int>(length);
    for (const rtattr *a = static_cast<const rtattr *>(first); RTA_OK(a, left);
         a = RTA_NEXT(a, left)) {
        if (a->rta_type == type) {
            size = RTA_PAYLOAD(a);
            return RTA_DATA(a);
        }
    }
    size = 0;
    return nullptr;
}

}  // namespace fleet
