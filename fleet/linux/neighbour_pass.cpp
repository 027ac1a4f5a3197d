// fleet/linux/neighbour_pass.cpp: ARP requests through a packet socket bound to
// the link, their pace kept by the clock, the answers read as they come.
#include "fleet/linux/neighbour_pass.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/arp_packet.h"
#include "fleet/linux/packet_socket.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

// Requests leave in small bursts rather than one per wake-up: a wake-up
// every few milliseconds is cheap, one per request at 2000 a second is not.
constexpr auto kBurstStep = std::chrono::milliseconds(4);
constexpr int kReadsPerWakeUp = 1024;

// Where each address of the pass stands; addresses are asked in order, so
// those asked, those given a second request and those settled are each a
// prefix of the list.
struct Schedule {
    std::vector<Clock::time_point> asked_at;  // when each was last asked
    std::size_t asked = 0;                    // first requests sent
    std::size_t second_next = 0;              // the next to consider for a second request
    std::size_t settled = 0;
    std::size_t sent = 0;  // every request, for the pace
    std::size_t found = 0;
    Clock::time_point start;
};

// An address's waits: its second request goes no sooner than `half` after
// the first, and it is empty once silent for `rest` after the second, so
// never before the whole limit after the first. New addresses go before
// second requests until a second has waited `overdue`: the seconds left
// when the last address has been asked are then enough to keep the pace
// busy to the end, and the pass ends `rest` after its last request rather
// than a whole limit after its last first one.
struct Waits {
    Clock::duration half, rest, overdue;
};

Waits waits_of(const NeighbourSettings &settings)
{
    auto limit = std::chrono::milliseconds(settings.limit_ms);
    auto half = std::chrono::milliseconds(settings.limit_ms / 2);
    return {half, limit - half, 2 * limit};
}

// Past the addresses that answered: they need no second request.
void skip_answered(const std::vector<bool> &answered, Schedule &s)
{
    while (s.second_next < s.asked && answered[s.second_next])
        ++s.second_next;
}

// The caller's socket, or one opened now, bound to the link.
int link_socket(const AttachedLink &link, int given, NeighbourPass &why)
{
    int fd = given >= 0 ? given : open_arp_socket();
    if (fd < 0) {
        why = errno == EPERM || errno == EACCES ? NeighbourPass::not_permitted
                                                : NeighbourPass::failed;
        return -1;
    }
    if (!bind_arp_socket(fd, link.index)) {
        if (given < 0)
            close(fd);
        why = NeighbourPass::failed;
        return -1;
    }
    return fd;
}

enum class Sent { sent, busy, failed };

Sent send_request(int fd, const AttachedLink &link, std::uint32_t address)
{
    ArpMessage request;
    request.operation = kArpRequest;
    std::copy(std::begin(link.hardware), std::end(link.hardware), request.sender_hardware);
    request.sender_ip = link.source;
    request.target_ip = address;
    unsigned char packet[kArpPacketSize];
    write_arp(request, packet);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = link.index;
    to.sll_halen = kEthernetAddressSize;
    std::fill(to.sll_addr, to.sll_addr + kEthernetAddressSize, 0xff);
    if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
        static_cast<ssize_t>(sizeof packet))
        return Sent::sent;
    // A full queue on the link: the same request goes at the next wake-up.
    return errno == EAGAIN || errno == ENOBUFS || errno == EINTR ? Sent::busy : Sent::failed;
}

// The requests the pace allows now: an overdue second request first, then
// new addresses, then second requests whose half is over. False when the
// link refuses them.
bool send_due(int fd, const AttachedLink &link, const std::vector<std::uint32_t> &addresses,
              const std::vector<bool> &answered, const NeighbourSettings &settings, Schedule &s,
              Clock::time_point now)
{
    Waits w = waits_of(settings);
    double elapsed = std::chrono::duration<double>(now - s.start).count();
    auto allowed = static_cast<std::size_t>(elapsed * settings.rate) + 1;
    while (s.sent < allowed) {
        skip_answered(answered, s);
        bool pending = s.second_next < s.asked;
        bool fresh = s.asked < addresses.size();
        bool second = pending && (s.asked_at[s.second_next] + w.overdue <= now ||
                                  (!fresh && s.asked_at[s.second_next] + w.half <= now));
        if (!second && !fresh)
            break;
        std::size_t i = second ? s.second_next : s.asked;
        Sent result = send_request(fd, link, addresses[i]);
        if (result == Sent::failed)
            return false;
        if (result == Sent::busy)
            break;
        ++s.sent;
        // Stamped once gone, not when the burst began: a wait counts from
        // the request on the link.
        s.asked_at[i] = Clock::now();
        ++(second ? s.second_next : s.asked);
    }
    return true;
}

// The next moment something is due: a request the pace allows, a second
// request, or an address's wait after its second.
Clock::time_point next_due(const std::vector<std::uint32_t> &addresses,
                           const NeighbourSettings &settings, const Schedule &s,
                           Clock::time_point now)
{
    Waits w = waits_of(settings);
    Clock::time_point due = now + std::chrono::milliseconds(settings.limit_ms);
    auto paced = s.start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(double(s.sent) / settings.rate));
    paced = std::max(paced, now + kBurstStep);
    if (s.asked < addresses.size())
        due = std::min(due, paced);
    if (s.second_next < s.asked)
        due = std::min(due, std::max(paced, s.asked_at[s.second_next] + w.half));
    // The first unsettled address has had its second request (an answered
    // one would be settled): it is empty `rest` after it.
    if (s.settled < s.second_next)
        due = std::min(due, s.asked_at[s.settled] + w.rest);
    return due;
}

// A host's own Ethernet address: not all zeros, not a group address (its
// first byte's lowest bit). An answer naming another is no host's.
bool is_host_hardware(const unsigned char (&hardware)[kEthernetAddressSize])
{
    bool zero = std::all_of(std::begin(hardware), std::end(hardware),
                            [](unsigned char b) { return b == 0; });
    return !zero && (hardware[0] & 1) == 0;
}

// Reads every answer waiting on the socket. Only replies to the PC's own
// address from an address of this pass count: a request of another host,
// or a reply to someone else, says nothing of what was asked.
void read_answers(int fd, const AttachedLink &link,
                  const std::vector<std::pair<std::uint32_t, std::size_t>> &index,
                  std::vector<bool> &answered, Schedule &s)
{
    unsigned char frame[1500];
    // Bounded, so that a host flooding the link with replies cannot hold
    // the pass here: the rest waits for the next wake-up.
    for (int read = 0; read < kReadsPerWakeUp; ++read) {
        sockaddr_ll from{};
        socklen_t size = sizeof from;
        ssize_t n =
            recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr *>(&from), &size);
        if (n < 0)
            return;
        ArpMessage reply;
        if (from.sll_pkttype == PACKET_OUTGOING ||
            !read_arp(frame, static_cast<std::size_t>(n), reply) || reply.operation != kArpReply ||
            reply.target_ip != link.source || !is_host_hardware(reply.sender_hardware))
            continue;
        auto at = std::lower_bound(index.begin(), index.end(),
                                   std::make_pair(reply.sender_ip, std::size_t{0}));
        if (at == index.end() || at->first != reply.sender_ip || answered[at->second])
            continue;
        answered[at->second] = true;
        ++s.found;
    }
}

}  // namespace

NeighbourPass ask_neighbours(const AttachedLink &link, const std::vector<std::uint32_t> &addresses,
                             const NeighbourSettings &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             std::vector<bool> &answered, bool &stopped)
{
    stopped = false;
    answered.assign(addresses.size(), false);
    NeighbourPass why = NeighbourPass::done;
    PacketSocket packets(link_socket(link, settings.socket, why), settings.socket < 0);
    if (packets.get() < 0)
        return why;
    std::vector<std::pair<std::uint32_t, std::size_t>> index;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        index.emplace_back(addresses[i], i);
    std::sort(index.begin(), index.end());

    Schedule s;
    s.asked_at.resize(addresses.size());
    s.start = Clock::now();
    Waits w = waits_of(settings);
    while (s.settled < addresses.size()) {
        auto now = Clock::now();
        if (!send_due(packets.get(), link, addresses, answered, settings, s, now))
            return NeighbourPass::failed;
        skip_answered(answered, s);
        std::size_t before = s.settled, found = s.found;
        while (s.settled < s.asked &&
               (answered[s.settled] ||
                (s.settled < s.second_next && s.asked_at[s.settled] + w.rest <= now)))
            ++s.settled;
        if (progress && (s.settled != before || s.found != found))
            progress(s.settled, s.found);
        if (s.settled == addresses.size())
            break;
        pollfd fds[2] = {{packets.get(), POLLIN, 0}, {settings.stop_fd, POLLIN, 0}};
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            next_due(addresses, settings, s, now) - Clock::now());
        poll(fds, 2, static_cast<int>(std::max<long>(0, wait.count())));
        if (settings.stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            stopped = true;
            return NeighbourPass::done;
        }
        found = s.found;
        read_answers(packets.get(), link, index, answered, s);
        if (progress && s.found != found)
            progress(s.settled, s.found);
    }
    // Answers that came in while the last limits ran out still count.
    std::size_t found = s.found;
    read_answers(packets.get(), link, index, answered, s);
    if (progress && s.found != found)
        progress(s.settled, s.found);
    return NeighbourPass::done;
}

}  // namespace fleet
