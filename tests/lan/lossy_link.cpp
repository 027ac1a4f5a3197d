// tests/lan/lossy_link.cpp: nuv-lossy-link, a slow and lossy link between
// two network namespaces, emulated in user space.
//
// The kernel here has no queueing discipline that delays or loses packets,
// so the link is a TUN device in each namespace and this program between
// them: every IP packet read from one side is written to the other after a
// delay with jitter, unless it is lost; some are held back longer, so that
// later ones overtake them, and some are delivered twice. The draws come
// from a seed, so a run can be repeated.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/tftp_packets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPacket = 2048;  // the TUN devices keep the default MTU of 1500
constexpr size_t kSlots = 4096;      // packets in transit at once; more are dropped
constexpr int kReadsPerRound = 64;

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

struct Settings {
    std::string ns[2], link[2];
    double delay_ms = 5, jitter_ms = 0, loss = 0, duplicate = 0, reorder = 0, reorder_ms = 20;
    unsigned long seed = 1;
    long max_seconds = 300;
    bool clean_negotiation = false;  // TFTP's OACK and ACK of block 0 pass untouched
    bool clean_last_ack = false;     // TFTP's ACK of the last block passes untouched
};

// What one direction did, from side 0 to side 1 or back.
struct Counts {
    unsigned long received = 0, delivered = 0, lost = 0, duplicated = 0, held = 0, reordered = 0;
    unsigned long overflow = 0;  // no room left in transit: dropped here, not by the link
    unsigned long unsent = 0;    // the other side would not take it (its link not up yet)
    unsigned long spared = 0;    // passed untouched by a --clean-* option
    unsigned long next_sequence = 0, highest_delivered = 0;
    bool any_delivered = false;
};

struct Transit {
    bool used = false;
    Clock::time_point due;
    int to = 0;
    unsigned long sequence = 0;  // order of arrival in its direction
    size_t length = 0;
    unsigned char bytes[kMaxPacket];
};

struct Link {
    Settings settings;
    int fd[2] = {-1, -1};
    Counts counts[2];  // indexed by the side the packets came from
    Transit slots[kSlots];
    std::mt19937 random;
    // What the link has seen of the TFTP transfer, to know its last ACK.
    size_t largest_data = 0;  // the largest DATA payload: the block size
    long last_block = -1;     // the block of a shorter DATA: the last one
};

bool parse_number(const char *text, double low, double high, double &out)
{
    char *end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (*text == '\0' || errno != 0 || *end != '\0' || !(value >= low && value <= high))
        return false;
    out = value;
    return true;
}

// "NS:LINK" into its two parts.
bool parse_side(const char *text, std::string &ns, std::string &link)
{
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0' || std::strlen(colon + 1) >= IFNAMSIZ)
        return false;
    ns.assign(text, static_cast<size_t>(colon - text));
    link = colon + 1;
    return ns.find('/') == std::string::npos;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: nuv-lossy-link --a NS:LINK --b NS:LINK [options]\n"
                 "Makes TUN device LINK in each network namespace NS (as `ip netns` names\n"
                 "them) and carries IP packets between the two. Prints \"ready\" once both\n"
                 "devices exist (give them addresses and bring them up then), and one line\n"
                 "of counts per direction when it ends (SIGTERM, SIGINT or --max-seconds).\n"
                 "  --delay-ms N      one-way delay (default 5)\n"
                 "  --jitter-ms N     each delay drawn from delay +- N (default 0)\n"
                 "  --loss P          percent of packets lost (default 0)\n"
                 "  --duplicate P     percent of packets delivered twice (default 0)\n"
                 "  --reorder P       percent of packets held back by --reorder-ms more\n"
                 "                    (default 0), so that later packets overtake them\n"
                 "  --reorder-ms N    (default 20)\n"
                 "  --seed N          seed of every draw (default 1)\n"
                 "  --max-seconds N   end by itself after N seconds (default 300)\n"
                 "  --clean-negotiation 1\n"
                 "                    a TFTP OACK and the ACK of block 0 are neither lost, nor\n"
                 "                    delivered twice, nor held back (default 0)\n"
                 "  --clean-last-ack 1\n"
                 "                    the ACK of a TFTP transfer's last block (the first DATA\n"
                 "                    shorter than the largest before it) passes untouched\n"
                 "                    (default 0)\n");
}

// Reads the command line; false after a message.
bool parse_settings(int argc, char **argv, Settings &s)
{
    bool sides[2] = {false, false};
    for (int i = 1; i < argc; ++i) {
        const char *name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "nuv-lossy-link: %s needs a value (see --help)\n", name);
            return false;
        }
        const char *value = argv[++i];
        double number = 0;
        bool good = true;
        if (std::strcmp(name, "--a") == 0 || std::strcmp(name, "--b") == 0) {
            int side = name[2] == 'a' ? 0 : 1;
            good = parse_side(value, s.ns[side], s.link[side]);
            sides[side] = good;
        } else if (std::strcmp(name, "--delay-ms") == 0) {
            good = parse_number(value, 0, 10000, s.delay_ms);
        } else if (std::strcmp(name, "--jitter-ms") == 0) {
            good = parse_number(value, 0, 10000, s.jitter_ms);
        } else if (std::strcmp(name, "--loss") == 0) {
            good = parse_number(value, 0, 100, s.loss);
        } else if (std::strcmp(name, "--duplicate") == 0) {
            good = parse_number(value, 0, 100, s.duplicate);
        } else if (std::strcmp(name, "--reorder") == 0) {
            good = parse_number(value, 0, 100, s.reorder);
        } else if (std::strcmp(name, "--reorder-ms") == 0) {
            good = parse_number(value, 0, 10000, s.reorder_ms);
        } else if (std::strcmp(name, "--seed") == 0) {
            good = parse_number(value, 0, 4294967295.0, number);
            s.seed = static_cast<unsigned long>(number);
        } else if (std::strcmp(name, "--clean-negotiation") == 0) {
            good = parse_number(value, 0, 1, number);
            s.clean_negotiation = number != 0;
        } else if (std::strcmp(name, "--clean-last-ack") == 0) {
            good = parse_number(value, 0, 1, number);
            s.clean_last_ack = number != 0;
        } else if (std::strcmp(name, "--max-seconds") == 0) {
            good = parse_number(value, 1, 86400, number);
            s.max_seconds = static_cast<long>(number);
        } else {
            std::fprintf(stderr, "nuv-lossy-link: unknown option '%s' (see --help)\n", name);
            return false;
        }
        if (!good) {
            std::fprintf(stderr, "nuv-lossy-link: %s '%s' is not valid (see --help)\n", name,
                         value);
            return false;
        }
    }
    if (!sides[0] || !sides[1]) {
        std::fprintf(stderr, "nuv-lossy-link: --a and --b name both sides as NS:LINK\n");
        return false;
    }
    return true;
}

bool enter_namespace(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "nuv-lossy-link: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool entered = setns(fd, CLONE_NEWNET) == 0;
    if (!entered)
        std::fprintf(stderr, "nuv-lossy-link: cannot enter %s: %s\n", path.c_str(),
                     std::strerror(errno));
    close(fd);
    return entered;
}

// A TUN device named `link` in namespace `ns`; it lives as long as the
// returned descriptor stays open.
int open_tun(const std::string &ns, const std::string &link)
{
    if (!enter_namespace("/var/run/netns/" + ns))
        return -1;
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "nuv-lossy-link: cannot open /dev/net/tun: %s\n",
                     std::strerror(errno));
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", link.c_str());
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "nuv-lossy-link: cannot make %s in %s: %s\n", link.c_str(), ns.c_str(),
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

bool draw(Link &l, double percent)
{
    if (percent <= 0)
        return false;
    return std::uniform_real_distribution<double>(0, 100)(l.random) < percent;
}

Clock::duration draw_delay(Link &l, bool held)
{
    const Settings &s = l.settings;
    double ms = s.delay_ms;
    if (s.jitter_ms > 0)
        ms += std::uniform_real_distribution<double>(-s.jitter_ms, s.jitter_ms)(l.random);
    if (held)
        ms += s.reorder_ms;
    if (ms < 0)
        ms = 0;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

// The shortest TFTP message the link reads: an opcode and a block number.
// Anything shorter is none of the packets it looks for.
constexpr size_t kShortestTftp = 4;

// The TFTP message of an IPv4 packet, if it carries a whole UDP datagram:
// its start and length (which may be short of kShortestTftp), or null. A
// fragment is none: its bytes are not the datagram's (the links here
// never fragment).
const unsigned char *tftp_message(const unsigned char *bytes, size_t length, size_t *room)
{
    if (length < 20 || (bytes[0] >> 4) != 4 || bytes[9] != 17)  // IPv4, UDP
        return nullptr;
    if ((load_be16(bytes + 6) & 0x3fff) != 0)  // more fragments, or an offset
        return nullptr;
    size_t udp = static_cast<size_t>(bytes[0] & 15) * 4;
    if (udp < 20 || length < udp + 8)
        return nullptr;
    *room = length - udp - 8;
    return bytes + udp + 8;
}

// An OACK, or the ACK of block 0 that answers it, in an IPv4 packet.
bool is_tftp_negotiation(const unsigned char *bytes, size_t length)
{
    size_t room = 0;
    const unsigned char *tftp = tftp_message(bytes, length, &room);
    if (tftp == nullptr || room < kShortestTftp)
        return false;
    int opcode = load_be16(tftp);
    return opcode == kTftpOack || (opcode == kTftpAck && load_be16(tftp + 2) == 0);
}

// Notes the block size and the last block from the DATA that pass, and
// tells whether the packet is the ACK of that last block. A client that
// does not wait after its last ACK (curl, atftp) cannot answer a resent
// last block, so a lost last ACK ends any transfer as a failure whatever
// the server does (RFC 1350 asks the client to wait); the run that shows
// the faults of the blocks spares that one ACK.
bool is_last_ack(Link &l, const unsigned char *bytes, size_t length)
{
    size_t room = 0;
    const unsigned char *tftp = tftp_message(bytes, length, &room);
    if (tftp == nullptr || room < kShortestTftp)
        return false;  // a datagram too short for a block number is no last ACK
    int opcode = load_be16(tftp);
    long block = load_be16(tftp + 2);
    if (opcode == kTftpData) {
        size_t payload = room - 4;
        if (payload > l.largest_data)
            l.largest_data = payload;
        else if (payload < l.largest_data)
            l.last_block = block;
        return false;
    }
    return opcode == kTftpAck && block == l.last_block;
}

void put_in_transit(Link &l, int to, const unsigned char *bytes, size_t length,
                    unsigned long sequence, Clock::time_point now, bool faults = true)
{
    Counts &c = l.counts[1 - to];
    bool held = faults && draw(l, l.settings.reorder);
    for (Transit &t : l.slots) {
        if (t.used)
            continue;
        t.used = true;
        t.to = to;
        t.sequence = sequence;
        t.length = length;
        std::memcpy(t.bytes, bytes, length);
        t.due = now + draw_delay(l, held);
        if (held)
            ++c.held;
        return;
    }
    ++c.overflow;
}

// One packet read from side `from`: lost, or sent on its way once or twice.
void take_packet(Link &l, int from, const unsigned char *bytes, size_t length,
                 Clock::time_point now)
{
    Counts &c = l.counts[from];
    ++c.received;
    unsigned long sequence = c.next_sequence++;
    // The transfer is followed only when its last ACK is to be spared.
    bool last_ack = l.settings.clean_last_ack && is_last_ack(l, bytes, length);
    if ((l.settings.clean_negotiation && is_tftp_negotiation(bytes, length)) || last_ack) {
        ++c.spared;
        put_in_transit(l, 1 - from, bytes, length, sequence, now, false);
        return;
    }
    if (draw(l, l.settings.loss)) {
        ++c.lost;
        return;
    }
    put_in_transit(l, 1 - from, bytes, length, sequence, now);
    if (draw(l, l.settings.duplicate)) {
        ++c.duplicated;
        put_in_transit(l, 1 - from, bytes, length, sequence, now);
    }
}

void read_side(Link &l, int side, Clock::time_point now)
{
    unsigned char buffer[kMaxPacket];
    for (int i = 0; i < kReadsPerRound; ++i) {
        ssize_t got = read(l.fd[side], buffer, sizeof buffer);
        if (got <= 0)
            return;
        take_packet(l, side, buffer, static_cast<size_t>(got), now);
    }
}

// Delivers what is due, oldest due first; returns when the next is due.
Clock::time_point deliver(Link &l, Clock::time_point now)
{
    Clock::time_point next = now + std::chrono::milliseconds(100);
    for (;;) {
        Transit *earliest = nullptr;
        for (Transit &t : l.slots)
            if (t.used && (earliest == nullptr || t.due < earliest->due))
                earliest = &t;
        if (earliest == nullptr)
            return next;
        if (earliest->due > now)
            return earliest->due < next ? earliest->due : next;
        Counts &c = l.counts[1 - earliest->to];
        if (write(l.fd[earliest->to], earliest->bytes, earliest->length) ==
            static_cast<ssize_t>(earliest->length))
            ++c.delivered;
        else
            ++c.unsent;
        if (c.any_delivered && earliest->sequence < c.highest_delivered)
            ++c.reordered;
        if (!c.any_delivered || earliest->sequence > c.highest_delivered)
            c.highest_delivered = earliest->sequence;
        c.any_delivered = true;
        earliest->used = false;
    }
}

void run(Link &l)
{
    auto deadline = Clock::now() + std::chrono::seconds(l.settings.max_seconds);
    while (g_stop == 0 && Clock::now() < deadline) {
        Clock::time_point now = Clock::now();
        Clock::time_point next = deliver(l, now);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        pollfd sides[2] = {{l.fd[0], POLLIN, 0}, {l.fd[1], POLLIN, 0}};
        if (poll(sides, 2, wait < 0 ? 0 : static_cast<int>(wait)) <= 0)
            continue;
        now = Clock::now();
        for (int side = 0; side < 2; ++side)
            if ((sides[side].revents & POLLIN) != 0)
                read_side(l, side, now);
    }
}

void print_counts(const Link &l)
{
    for (int from = 0; from < 2; ++from) {
        const Counts &c = l.counts[from];
        std::printf(
            "%s->%s received %lu delivered %lu lost %lu duplicated %lu held %lu "
            "reordered %lu overflow %lu unsent %lu spared %lu\n",
            from == 0 ? "a" : "b", from == 0 ? "b" : "a", c.received, c.delivered, c.lost,
            c.duplicated, c.held, c.reordered, c.overflow, c.unsent, c.spared);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage();
        return 0;
    }
    static Link link;  // large; lives for the whole run
    if (!parse_settings(argc, argv, link.settings))
        return 2;
    link.random.seed(static_cast<std::mt19937::result_type>(link.settings.seed));
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Back to the namespace it was started in afterwards, so that whoever
    // looks for the processes of that namespace finds this one too.
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    for (int side = 0; side < 2; ++side) {
        link.fd[side] = open_tun(link.settings.ns[side], link.settings.link[side]);
        if (link.fd[side] < 0)
            return 1;
    }
    if (home < 0 || setns(home, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "nuv-lossy-link: cannot return to its own namespace: %s\n",
                     std::strerror(errno));
        return 1;
    }
    close(home);
    std::printf("ready\n");
    std::fflush(stdout);
    run(link);
    print_counts(link);
    return 0;
}
