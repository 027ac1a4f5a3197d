// tests/lan/wire_watch.cpp: what crosses one link of a test LAN, read from
// a packet socket inside the link's namespace.
#include "tests/lan/wire_watch.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/tftp_fields.h"
#include "tests/lan/lan_host.h"

namespace lan {

namespace {

using Clock = std::chrono::steady_clock;

// Reads longer than this come back cut to this size, and read_packet then rejects them because
// their IP total length is more than was read.
constexpr size_t kCapture = 2048;         // more than the links' MTU
constexpr int kReceiveBuffer = 32 << 20;  // a whole transfer at full speed, unread
// Once this many packets are kept, take_waiting still reads and discards the rest, so the socket
// keeps draining and the vector stops growing.
constexpr size_t kMostPackets = 400000;   // a bound on what one watch keeps
constexpr int kProtocolTcp = 6, kProtocolUdp = 17;

// Every UDP payload is parsed as TFTP whatever its ports; a field the payload is too short for
// keeps its default. For example, a DATA packet of 516 bytes for block 3 gives opcode 3, block 3
// and payload 512.
void read_tftp(const unsigned char *p, size_t length, WirePacket &w)
{
    if (length < 2)
        return;
    w.opcode = static_cast<int>(load_be16(p));
    size_t at = 2;
    std::string mode;
    switch (w.opcode) {
    case kTftpRrq:
    case kTftpWrq:
        // The options are read only if both the file name and the mode end inside the payload; the
        // mode is then thrown away.
        if (read_tftp_text(p, length, at, w.name) && read_tftp_text(p, length, at, mode))
            read_tftp_options(p, length, at, w.options);
        break;
    case kTftpData:
    case kTftpAck:
        if (length >= 4)
            w.block = static_cast<long>(load_be16(p + 2));
        if (w.opcode == kTftpData && length >= 4)
            w.payload = length - 4;
        break;
    case kTftpError:
        if (length >= 4) {
            w.error_code = static_cast<int>(load_be16(p + 2));
            // The error text starts after the opcode and the error code, at byte 4.
            at = 4;
            read_tftp_text(p, length, at, w.error_text);
        }
        break;
    // OACK has no name or mode, so its options start right after the opcode.
    case kTftpOack: read_tftp_options(p, length, at, w.options); break;
    default: break;
    }
}

// An IPv4 address field of a header, in host order.
uint32_t address_at(const unsigned char *at)
{
    uint32_t raw;
    std::memcpy(&raw, at, sizeof raw);
    return ntohl(raw);
}

// Reads one IPv4 packet; false for what is neither TCP nor UDP, or is cut.
bool read_packet(const unsigned char *p, size_t length, WirePacket &w)
{
    if (length < 20 || (p[0] >> 4) != 4)
        return false;
    // The low nibble counts 32-bit words, so a first byte of 0x45 gives a 20-byte header.
    size_t header = static_cast<size_t>(p[0] & 0x0f) * 4;
    size_t total = load_be16(p + 2);
    if (header < 20 || total < header || total > length)
        return false;
    // The mask keeps the more-fragments bit and the 13-bit offset and ignores don't-fragment, so
    // both a first fragment and a later one are dropped.
    if ((load_be16(p + 6) & 0x3fff) != 0)
        return false;  // a fragment: the links here never fragment
    w.from = address_at(p + 12);
    w.to = address_at(p + 16);
    const unsigned char *l4 = p + header;
    size_t l4_length = total - header;
    if (p[9] == kProtocolTcp && l4_length >= 20) {
        w.tcp = true;
        w.from_port = static_cast<uint16_t>(load_be16(l4));
        w.to_port = static_cast<uint16_t>(load_be16(l4 + 2));
        // Byte 13 of the TCP header holds the flags; the data and options are not read.
        unsigned flags = l4[13];
        w.fin = (flags & 0x01) != 0;
        w.syn = (flags & 0x02) != 0;
        w.rst = (flags & 0x04) != 0;
        w.ack = (flags & 0x10) != 0;
        return true;
    }
    if (p[9] == kProtocolUdp && l4_length >= 8) {
        size_t udp_length = load_be16(l4 + 4);
        // The UDP length must cover its own 8-byte header and fit inside the IP payload; TFTP is
        // read only up to that length.
        if (udp_length < 8 || udp_length > l4_length)
            return false;
        w.from_port = static_cast<uint16_t>(load_be16(l4));
        w.to_port = static_cast<uint16_t>(load_be16(l4 + 2));
        read_tftp(l4 + 8, udp_length - 8, w);
        return true;
    }
    return false;
}

}  // namespace

std::string address_text(uint32_t address)
{
    // The address is kept in host order, so it goes back to network order for inet_ntop; "?" is
    // returned if the conversion fails.
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint32_t address_value(const std::string &text)
{
    in_addr a{};
    // Text that does not parse gives 0, the same value as 0.0.0.0.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

WireWatch::WireWatch(const std::string &ns, const std::string &link)
{
    std::string why;
    bool entered = in_namespace(
        ns,
        [&] {
            // The name is looked up inside the namespace, since that is where the link exists.
            unsigned index = if_nametoindex(link.c_str());
            if (index == 0) {
                why = "no link " + link + " in " + ns;
                return;
            }
            // ETH_P_ALL: a socket bound to one protocol sees only what arrives,
            // not what the namespace sends.
            int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
            if (fd < 0) {
                why = std::string("cannot open a packet socket: ") + std::strerror(errno);
                return;
            }
            int room = kReceiveBuffer;
            // The result is not checked; if the larger buffer is refused, the socket keeps its
            // default size and overflow appears in drops().
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
            sockaddr_ll where{};
            where.sll_family = AF_PACKET;
            where.sll_protocol = htons(ETH_P_ALL);
            where.sll_ifindex = static_cast<int>(index);
            // Binding to the link's index limits the socket to frames on this one link.
            if (bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
                why = "cannot bind the packet socket to " + link + ": " + std::strerror(errno);
                close(fd);
                return;
            }
            fd_ = fd;
        },
        why);
    if (!entered || fd_ < 0) {
        // A generic reason is used when neither the lambda nor in_namespace gave one.
        error_ = why.empty() ? "cannot watch " + link : why;
        return;
    }
    // started_ is set before the thread runs, so every packet's ms is measured from here.
    started_ = Clock::now();
    thread_ = std::thread(&WireWatch::watch, this);
}

WireWatch::~WireWatch() { stop(); }

void WireWatch::stop()
{
    // watch checks this flag after each poll of at most 50 ms, so the join waits for that round
    // and a final drain.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0) {
        // The drop count is read one last time before the socket closes, to include what was lost
        // after the thread's last read.
        count_drops();
        close(fd_);
        fd_ = -1;
    }
}

unsigned WireWatch::drops()
{
    std::lock_guard<std::mutex> hold(lock_);
    return drops_;
}

void WireWatch::count_drops()
{
    // The kernel's counts start again from zero at every read.
    tpacket_stats stats{};
    socklen_t length = sizeof stats;
    // The counts are taken from the socket and added to drops_, because each read resets them.
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    drops_ += stats.tp_drops;
}

std::vector<WirePacket> WireWatch::packets()
{
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
}

void WireWatch::take_waiting()
{
    unsigned char buffer[kCapture];
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_length = sizeof from;
        // MSG_DONTWAIT makes the loop end when the socket is empty, since recvfrom then fails
        // instead of blocking.
        ssize_t got = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &from_length);
        if (got < 0)
            return;
        // With SOCK_DGRAM, sll_protocol holds the frame's ethertype, so ARP, IPv6 and anything
        // else that is not IPv4 is skipped.
        if (from.sll_protocol != htons(ETH_P_IP))
            continue;
        WirePacket w;
        // The time is when the packet was read from the socket, not when it crossed the link.
        w.ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        if (!read_packet(buffer, static_cast<size_t>(got), w))
            continue;
        std::lock_guard<std::mutex> hold(lock_);
        // The lock is taken once per packet, so packets() and drops() can run between reads.
        if (seen_.size() < kMostPackets)
            seen_.push_back(std::move(w));
    }
}

void WireWatch::watch()
{
    while (!stopping_) {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, 50) > 0)
            take_waiting();
        // Drops are counted every round, including rounds where poll timed out with nothing to
        // read.
        count_drops();
    }
    // What crossed before the stop and still waits in the socket counts too.
    take_waiting();
}

TftpTransfer tftp_transfer(const std::vector<WirePacket> &packets, uint32_t pc, uint32_t device)
{
    TftpTransfer t;
    double started = 0, last_ack = -1;
    long last_acked_block = -1;
    for (const WirePacket &w : packets) {
        // Only TFTP between the two given hosts counts, in either direction, with the device
        // asking and the PC answering.
        if (w.tcp || w.opcode < 0)
            continue;
        bool from_device = w.from == device && w.to == pc;
        bool from_pc = w.from == pc && w.to == device;
        if (!from_device && !from_pc)
            continue;
        if (w.opcode == kTftpError)
            ++t.errors;
        if (from_device && w.opcode == kTftpRrq) {
            // A repeated RRQ only raises requests; the options and start time stay those of the
            // first one.
            if (!t.requested) {
                t.requested = true;
                t.asked = w.options;
                started = w.ms;
            }
            ++t.requests;
            continue;
        }
        if (!t.requested)
            continue;
        // The first packet from the PC after the request decides first_answer, whether it is OACK,
        // DATA or ERROR.
        if (from_pc && t.first_answer < 0) {
            t.first_answer = w.opcode;
            t.first_block = w.block;
            if (w.opcode == kTftpOack) {
                t.oack = true;
                t.granted = w.options;
            }
        }
        if (from_pc && w.opcode == kTftpData) {
            ++t.data_packets;
            // Block numbers are 16 bits, so the expected block wraps: after 65535 blocks the next
            // one to count is block 0. Retransmitted DATA raises data_packets but not blocks or
            // bytes.
            if (w.block == ((t.blocks + 1) & 0xffff)) {
                ++t.blocks;
                t.bytes += static_cast<long>(w.payload);
                if (w.payload > t.largest_block)
                    t.largest_block = w.payload;
            }
        }
        // The first ACK of the newest block; the last one found is the
        // ACK that ended the transfer.
        if (from_device && w.opcode == kTftpAck && t.blocks > 0 && w.block == (t.blocks & 0xffff) &&
            last_acked_block != t.blocks) {
            // Only the first ACK of each new block moves last_ack, so ACKs sent again for the same
            // block do not push the end time later.
            last_acked_block = t.blocks;
            last_ack = w.ms;
        }
    }
    // Times are set only if the newest DATA block was ACKed. For example, an RRQ at 10 ms and a
    // last ACK at 250 ms give a delivery time of 240 ms.
    if (last_ack >= 0 && last_acked_block == t.blocks) {
        t.started_ms = started;
        t.ended_ms = last_ack;
        t.delivery_ms = last_ack - started;
    }
    return t;
}

std::vector<ConnectAttempt> connect_attempts(const std::vector<WirePacket> &packets, uint32_t pc,
                                             uint32_t device, uint16_t port)
{
    std::vector<ConnectAttempt> attempts;
    // The attempt still waiting for its answer, by the PC's port: a SYN
    // sent again while it waits is the same attempt.
    std::vector<std::pair<uint16_t, size_t>> open;
    // Returns the index in open of the attempt waiting on that local port, or -1 if there is none.
    auto find_open = [&](uint16_t local) {
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].first == local)
                return static_cast<long>(i);
        return -1L;
    };
    for (const WirePacket &w : packets) {
        if (!w.tcp)
            continue;
        // A SYN without ACK from the PC to the port starts an attempt, unless an attempt from the
        // same local port is still waiting for its answer.
        if (w.from == pc && w.to == device && w.to_port == port && w.syn && !w.ack) {
            if (find_open(w.from_port) < 0) {
                open.emplace_back(w.from_port, attempts.size());
                attempts.push_back(ConnectAttempt{w.ms, false});
            }
        } else if (w.from == device && w.to == pc && w.from_port == port && (w.rst || w.syn)) {
            long at = find_open(w.to_port);
            if (at < 0)
                continue;
            // A SYN-ACK means the connection was accepted and an RST alone means it was refused;
            // an attempt with no answer stays not refused.
            attempts[open[static_cast<size_t>(at)].second].refused = w.rst && !w.syn;
            // Removing the attempt lets a later SYN from the same local port start a new one.
            open.erase(open.begin() + at);
        }
    }
    return attempts;
}

std::string options_text(const std::vector<std::pair<std::string, std::string>> &options)
{
    if (options.empty())
        return "none";
    std::string text;
    // For example, blksize 1428 and tsize 0 give "blksize 1428, tsize 0".
    for (const auto &[name, value] : options)
        text += (text.empty() ? "" : ", ") + name + " " + value;
    return text;
}

}  // namespace lan
