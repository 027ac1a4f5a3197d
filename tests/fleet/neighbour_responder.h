// tests/fleet/neighbour_responder.h: the hosts of a test LAN that answer their
// neighbour requests (ARP) from a packet socket of the test's own, as slow
// or lossy devices do: each chosen address after a delay of its own, or
// only from its second request on. Every request the link carries is noted
// with the time the devices' kernel took it in, so that a test can read the
// pace and the waits of the sweep that sent them. The devices' namespace's
// kernel must be told to answer none on that link (arp_ignore=8).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/arp_packet.h"
#include "tests/lan/lan_host.h"

namespace fleettest {

// How one address answers: after `delay_ms`, and not its first request
// when `skip_first` (the request, or its answer, lost on the way).
struct NeighbourAnswer {
    int delay_ms = 0;
    bool skip_first = false;
};

class NeighbourResponder {
public:
    // The kernel's receive times are on the wall clock.
    using Clock = std::chrono::system_clock;

    NeighbourResponder(const std::string &ns, const std::string &link,
                       std::map<std::uint32_t, NeighbourAnswer> plan)
        : plan_(std::move(plan))
    {
        std::string why;
        lan::in_namespace(
            ns, [&] { open_socket(link); }, why);
        if (fd_ >= 0)
            worker_ = std::thread([this] { serve(); });
    }
    ~NeighbourResponder() { stop(); }
    NeighbourResponder(const NeighbourResponder &) = delete;
    NeighbourResponder &operator=(const NeighbourResponder &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Requests for the addresses of the plan.
    int requests_seen() const { return requests_; }
    // When each address was asked (host byte order), in the order asked;
    // read once the responder has stopped.
    std::map<std::uint32_t, std::vector<Clock::time_point>> asked()
    {
        stop();
        return asked_;
    }

private:
    struct Due {
        Clock::time_point at;
        ArpMessage reply;
    };

    void open_socket(const std::string &link)
    {
        index_ = static_cast<int>(if_nametoindex(link.c_str()));
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
        if (fd_ < 0)
            return;
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ARP);
        at.sll_ifindex = index_;
        int on = 1;
        // The link's Ethernet address, asked in the namespace (the
        // machine's /sys shows the machine's links).
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", link.c_str());
        // A large queue: the sweep under test sends thousands a second.
        int queue = 4 << 20;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0 ||
            ioctl(fd_, SIOCGIFHWADDR, &request) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        std::memcpy(hardware_, request.ifr_hwaddr.sa_data, 6);
    }

    void stop()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // One frame waiting on the socket, with the time the kernel took it
    // in; false when none waits.
    bool read_frame(ArpMessage &m, Clock::time_point &at)
    {
        unsigned char frame[1500];
        sockaddr_ll from{};
        iovec part{frame, sizeof frame};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
        if (n < 0)
            return false;
        at = Clock::now();
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                    std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
            }
        if (from.sll_pkttype == PACKET_OUTGOING || !read_arp(frame, static_cast<std::size_t>(n), m))
            m.operation = 0;
        return true;
    }

    void take(const ArpMessage &m, Clock::time_point at, std::vector<Due> &due)
    {
        if (m.operation != kArpRequest)
            return;
        std::vector<Clock::time_point> &times = asked_[m.target_ip];
        times.push_back(at);
        auto planned = plan_.find(m.target_ip);
        if (planned == plan_.end())
            return;
        ++requests_;
        if (planned->second.skip_first && times.size() == 1)
            return;
        ArpMessage reply;
        reply.operation = kArpReply;
        std::memcpy(reply.sender_hardware, hardware_, 6);
        reply.sender_ip = m.target_ip;
        std::memcpy(reply.target_hardware, m.sender_hardware, 6);
        reply.target_ip = m.sender_ip;
        due.push_back({at + std::chrono::milliseconds(planned->second.delay_ms), reply});
    }

    void answer(Due &d)
    {
        unsigned char packet[kArpPacketSize];
        write_arp(d.reply, packet);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_ARP);
        to.sll_ifindex = index_;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, d.reply.target_hardware, 6);
        sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    void serve()
    {
        std::vector<Due> due;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 2);
            ArpMessage m;
            Clock::time_point at;
            // Bounded, so that the due answers are not held up.
            for (int k = 0; k < 256 && read_frame(m, at); ++k)
                take(m, at, due);
            auto now = Clock::now();
            auto ready =
                std::partition(due.begin(), due.end(), [&](const Due &d) { return d.at > now; });
            for (auto d = ready; d != due.end(); ++d)
                answer(*d);
            due.erase(ready, due.end());
        }
    }

    std::map<std::uint32_t, NeighbourAnswer> plan_;
    std::map<std::uint32_t, std::vector<Clock::time_point>> asked_;
    int fd_ = -1, index_ = 0;
    unsigned char hardware_[6] = {};
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

}  // namespace fleettest
