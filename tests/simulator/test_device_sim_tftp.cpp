// tests/simulator/test_device_sim_tftp.cpp: the simulated device's TFTP fetch, flash and version
// report, seen from a loopback TFTP server and from its log.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "http/md5.h"
#include "tests/simulator/bad_option.h"
#include "tests/support/sim_process.h"

using simtest::BadOptionCase;
using simtest::Json;
using simtest::Simulator;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Fixed port that the fixture binds on its own loopback address and that every upgrade command
// names. Each test gets a different server address, so all tests can share this one port.
constexpr uint16_t kServerPort = 6969;

// ---- a loopback TFTP server in lock step, as the upgrader serves ----

// One datagram the fixture saw or sent.
struct Seen {
    // True for datagrams that receive() took in, false for those that send() put out.
    bool incoming = false;
    // Set when the datagram came in on, or went out from, stranger_ rather than fd_.
    bool on_stranger_socket = false;  // the fixture's second socket
    // Host byte order. For incoming datagrams this is the sender's port; for outgoing ones it is
    // the destination port.
    uint16_t peer_port = 0;
    // Filled only by receive(); outgoing records leave it empty.
    std::string peer_address;
    Bytes bytes;
    // The first two bytes read big-endian, or -1 when there are fewer than two. For example, bytes
    // 00 04 give 4, which is an ACK.
    int opcode() const { return bytes.size() >= 2 ? bytes[0] << 8 | bytes[1] : -1; }
    // Bytes 2 and 3 read big-endian. For DATA and ACK this is the block number; for an ERROR
    // packet (opcode 5) it is the error code, which is how the tests read error codes 5 and 0.
    long block() const { return bytes.size() >= 4 ? bytes[2] << 8 | bytes[3] : -1; }
};

// One transfer for the server to serve. Rounds are served in order, one read request each.
struct Round {
    Bytes image;
    // When set, it replaces the image size in the OACK's tsize, so the device is told a size it
    // will not receive.
    long announced_size = -1;     // -1: the true size
    // Without an OACK the round starts at block 1. The device then never sends ACK 0.
    bool send_oack = true;        // false: answer the request with DATA 1
    // send_current() withholds every block above this one, both first sends and resends. The
    // device therefore stops receiving at this block.
    long last_block_sent = -1;    // the server falls silent after sending this block (-1: never)
    bool duplicate_data = false;  // every DATA block goes out twice
    // When the ACK of this block is accepted, a DATA packet with the next block number and 100
    // filler bytes goes out from stranger_. The device sees a packet from an unknown port.
    long stranger_after_ack =
        -1;  // after this ACK a second socket sends a DATA block to the device
};

// Written only by the server thread. It is safe to read only through results(), which joins that
// thread first.
struct RoundResult {
    // Set once a read request (opcode 1) arrives on fd_. Otherwise the round's transfer loop never
    // runs.
    bool got_request = false;
    // Set only when the ACK of the final block is accepted. A round that runs out of quiet cycles
    // leaves it false.
    bool complete = false;
    Bytes request;
    // Taken from the request's source. The tests compare it with the device's own address and use
    // the port as the transfer ID.
    std::string request_address;
    uint16_t request_port = 0;
    // Every datagram the round sent or received, in order. This includes ignored ones, those on
    // stranger_, and those taken in while lingering.
    std::vector<Seen> wire;
};

// Two bytes, high byte first. Only the low 16 bits of v survive: u16(3) gives {0, 3} and
// u16(0x10203) gives {2, 3}.
Bytes u16(unsigned v)
{
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xff)};
}

void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// TFTP strings end in a zero byte, so each text gets one after it.
void append_text(Bytes &b, const std::string &text)
{
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

// IPv4 address for a dotted-quad text and a host-order port; the port is stored in network order.
sockaddr_in socket_address(const std::string &address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Binds a UDP socket to the address and port. Port 0 lets the kernel choose, which is how the
// stranger socket gets its port. Returns -1 if the bind fails.
int udp_socket(const std::string &address, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = socket_address(address, port);
    int on = 1;
    // SO_REUSEADDR lets the fixed port be bound again soon after an earlier test released it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Timings of the lock-step server. With the defaults, 30 quiet cycles of 100 ms mean about three
// seconds without a valid ACK before a round fails.
struct ServerConfig {
    // Time the server waits for the expected ACK before it resends the current OACK or DATA
    // packet.
    int resend_ms = 100;  // a quiet cycle
    // Counts resends since the last accepted ACK. Reaching it ends the round with complete left
    // false.
    int max_quiet = 30;   // quiet cycles before the transfer fails
    // After the transfer ends or fails, the server keeps recording arrivals this long. This
    // catches late ACKs, such as the second copy of the last ACK when the device repeats ACKs.
    int linger_ms = 400;  // listening on after the end, to see what else comes
    // How long a round waits for the device's read request before the round is given up.
    int request_wait_ms = 15000;
};

// Serves rounds on its own thread from the moment it is built, answering on fd_ and injecting
// foreign packets through stranger_. Tests trigger the device's fetch after constructing it and
// then call results(). That call blocks until every round, including its linger, has finished.
class TftpServer {
public:
    using Config = ServerConfig;

    TftpServer(const std::string &address, std::vector<Round> rounds, Config config = Config{})
        : address_(address), rounds_(std::move(rounds)), config_(config)
    {
        // The socket the device's requests and ACKs reach, on the fixed port.
        fd_ = udp_socket(address, kServerPort);
        // A second socket on a kernel-chosen port. It sends the stranger DATA packet, and it shows
        // whether the device answers that port.
        stranger_ = udp_socket(address, 0);
        // Sized before the thread starts, so serve() can write each round's result by index.
        results_.resize(rounds_.size());
        // Started last, after the sockets and results exist, because serve() uses all of them.
        thread_ = std::thread([this] { serve(); });
    }
    ~TftpServer()
    {
        // Joined before the sockets are closed, so the thread is never polling a closed
        // descriptor.
        join();
        if (fd_ >= 0)
            close(fd_);
        if (stranger_ >= 0)
            close(stranger_);
    }
    // When either bind failed, serve() returns at once and every result keeps got_request false.
    bool bound() const { return fd_ >= 0 && stranger_ >= 0; }
    // Waits for the fixture's end; its results may be read only afterwards.
    const std::vector<RoundResult> &results()
    {
        // Blocks until all rounds are served. If the device never asks, that includes
        // request_wait_ms per round plus each round's linger time.
        join();
        return results_;
    }

private:
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    void send(RoundResult &r, int fd, const sockaddr_in &to, const Bytes &bytes)
    {
        // The sendto result is not checked; the datagram is recorded either way.
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to);
        Seen s;
        // Marks whether the datagram left from stranger_ or from fd_.
        s.on_stranger_socket = fd == stranger_;
        s.peer_port = ntohs(to.sin_port);
        s.bytes = bytes;
        r.wire.push_back(s);
    }

    // One datagram from either socket within `ms`; false when none came.
    bool receive(RoundResult &r, int ms, Seen &seen, sockaddr_in &from)
    {
        // Polls both sockets at once. If both are readable, fd_ is read and stranger_ waits for a
        // later call.
        pollfd p[2] = {{fd_, POLLIN, 0}, {stranger_, POLLIN, 0}};
        // A timeout or a poll error both count as no datagram.
        if (poll(p, 2, ms) <= 0)
            return false;
        int fd = (p[0].revents & POLLIN) != 0 ? fd_ : stranger_;
        // UDP datagrams longer than the buffer are cut to 4096 bytes. The longest the tests
        // expect, the 1100-byte ACK, fits.
        unsigned char buffer[4096];
        socklen_t length = sizeof from;
        ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0)
            return false;
        // Reset so fields from the previous datagram, such as its address, do not carry over.
        seen = Seen{};
        seen.incoming = true;
        seen.on_stranger_socket = fd == stranger_;
        seen.peer_port = ntohs(from.sin_port);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        seen.peer_address = text;
        seen.bytes.assign(buffer, buffer + n);
        r.wire.push_back(seen);
        return true;
    }

    Bytes data_packet(const Round &round, long block)
    {
        // DATA: opcode 3, the block number cut to 16 bits, then up to 512 image bytes.
        Bytes b = u16(3);
        append(b, u16(static_cast<unsigned>(block) & 0xffff));
        // Block n covers bytes (n-1)*512 up to n*512. For a 1000-byte image, block 2 holds bytes
        // 512 to 999 (488 bytes), and block 3 starts past the end, so it goes out as a bare 4-byte
        // header.
        size_t start = static_cast<size_t>(block - 1) * 512;
        size_t end = std::min(round.image.size(), start + 512);
        if (start < end)
            b.insert(b.end(), round.image.begin() + static_cast<long>(start),
                     round.image.begin() + static_cast<long>(end));
        return b;
    }

    void send_current(const Round &round, RoundResult &r, const sockaddr_in &peer, long current)
    {
        // Block 0 stands for the OACK. The device's ACK 0 answers it.
        if (current == 0) {
            Bytes oack = u16(6);
            // tsize is the announced size when one is set, otherwise the real image size.
            long size = round.announced_size >= 0 ? round.announced_size
                                                  : static_cast<long>(round.image.size());
            append_text(oack, "tsize");
            append_text(oack, std::to_string(size));
            // The server always offers timeout 5 in the OACK, whatever the device asked. The clean
            // fetch test expects the device to log 5 even after requesting 3.
            append_text(oack, "timeout");
            append_text(oack, "5");
            send(r, fd_, peer, oack);
            return;
        }
        // Resends of withheld blocks are suppressed too, so the device only ever sees blocks up to
        // last_block_sent.
        if (round.last_block_sent >= 0 && current > round.last_block_sent)
            return;
        send(r, fd_, peer, data_packet(round, current));
        // Both copies go out back to back on every send, including resends.
        if (round.duplicate_data)
            send(r, fd_, peer, data_packet(round, current));
    }

    void serve_round(const Round &round, RoundResult &r)
    {
        Seen seen;
        sockaddr_in peer{}, from{};
        // Waits for a read request in 50 ms slices until this deadline. Anything on stranger_ or
        // with another opcode is recorded but passed over.
        auto request_deadline = Clock::now() + std::chrono::milliseconds(config_.request_wait_ms);
        while (!r.got_request && Clock::now() < request_deadline) {
            if (!receive(r, 50, seen, from) || seen.on_stranger_socket || seen.opcode() != 1)
                continue;
            r.got_request = true;
            r.request = seen.bytes;
            r.request_address = seen.peer_address;
            r.request_port = seen.peer_port;
            // The request's source becomes the transfer peer. Later ACKs count only if they come
            // from this exact address and port.
            peer = from;
        }
        if (!r.got_request)
            return;
        // One more block than full 512-byte blocks, so an exact multiple ends with an empty block.
        // For example, 1000 bytes gives 2 blocks, 1024 gives 3, and 0 gives 1.
        const long block_count = static_cast<long>(round.image.size() / 512 + 1);
        // current is the block whose ACK is awaited; 0 means the OACK.
        long current = round.send_oack ? 0 : 1;
        send_current(round, r, peer, current);
        int quiet = 0;
        auto resend_at = Clock::now() + std::chrono::milliseconds(config_.resend_ms);
        while (quiet < config_.max_quiet) {
            // Milliseconds left until the next resend is due. This can be zero or negative once
            // the deadline has passed.
            int wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(resend_at - Clock::now())
                    .count());
            // When nothing usable arrived before the deadline, the current packet is resent.
            if (wait <= 0 || !receive(r, wait, seen, from)) {
                // receive() can return false early, for example on a poll error. The loop then
                // waits out the rest of the cycle instead of resending early.
                if (Clock::now() < resend_at)
                    continue;
                // Each expired cycle is one resend. With max_quiet 10 a round sends the OACK once
                // plus ten resends, which is the 11 the ignore_oack case expects.
                ++quiet;
                send_current(round, r, peer, current);
                resend_at = Clock::now() + std::chrono::milliseconds(config_.resend_ms);
                continue;
            }
            // What the upgrader ignores: strangers, oversize datagrams, other opcodes, stale ACKs.
            if (seen.on_stranger_socket || seen.bytes.size() > 1024 ||
                from.sin_port != peer.sin_port || from.sin_addr.s_addr != peer.sin_addr.s_addr ||
                seen.opcode() != 4 || seen.block() != (current & 0xffff))
                continue;
            // The fake block number is current+1, the block the server is about to send. With
            // stranger_after_ack 1 the stranger sends DATA 2 just before the real DATA 2.
            if (round.stranger_after_ack == current) {
                Bytes fake = u16(3);
                append(fake, u16(static_cast<unsigned>(current + 1)));
                // 100 filler bytes make a short block, which could look like the end of the
                // transfer if the device took it.
                fake.insert(fake.end(), 100, 'X');
                send(r, stranger_, peer, fake);
            }
            ++current;
            quiet = 0;
            // The ACK of the last block has been accepted. For a 1000-byte image, accepting ACK 2
            // makes current 3, which is above block_count 2, so the round is complete.
            if (current > block_count) {
                r.complete = true;
                break;
            }
            send_current(round, r, peer, current);
            resend_at = Clock::now() + std::chrono::milliseconds(config_.resend_ms);
        }
        auto linger_end = Clock::now() + std::chrono::milliseconds(config_.linger_ms);
        // Lingering records everything that arrives but answers nothing.
        while (Clock::now() < linger_end)
            receive(r, 20, seen, from);
    }

    void serve()
    {
        // Without both sockets no round runs, and results stay default-constructed.
        if (!bound())
            return;
        // Rounds are strictly sequential. A second round only starts listening for its request
        // after the first round's linger ends.
        for (size_t i = 0; i < rounds_.size(); ++i)
            serve_round(rounds_[i], results_[i]);
    }

    std::string address_;
    std::vector<Round> rounds_;
    Config config_;
    // -1 until the constructor binds them; the destructor closes only bound ones.
    int fd_ = -1, stranger_ = -1;
    std::vector<RoundResult> results_;
    std::thread thread_;
};

// ---- reading the wire ----

// Block numbers of the ACKs that reached the server's port from `port`.
std::vector<long> acks_from(const RoundResult &r, uint16_t port)
{
    // Keeps duplicates and ACKs the server ignored as stale, in arrival order. Only fd_ traffic
    // from the given port counts.
    std::vector<long> blocks;
    for (const Seen &s : r.wire)
        if (s.incoming && !s.on_stranger_socket && s.peer_port == port && s.opcode() == 4)
            blocks.push_back(s.block());
    return blocks;
}

std::vector<long> count_up(long first, long last)
{
    std::vector<long> v;
    // Inclusive range; empty when first > last.
    for (long i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// The datagrams that reached the server's port from anywhere but the device's request port.
std::vector<Seen> from_other_ports(const RoundResult &r)
{
    // Any opcode counts, and only fd_ traffic is considered. It includes stray ACKs that the
    // device sends from a second port.
    std::vector<Seen> out;
    for (const Seen &s : r.wire)
        if (s.incoming && !s.on_stranger_socket && s.peer_port != r.request_port)
            out.push_back(s);
    return out;
}

Bytes expected_request(const std::string &name, const std::string &timeout)
{
    // RRQ: opcode 1, name, "octet", "tsize" with "0", and "timeout" with the device's requested
    // value, each NUL-terminated.
    Bytes b = u16(1);
    for (const char *text : {name.c_str(), "octet", "tsize", "0", "timeout", timeout.c_str()})
        append_text(b, text);
    return b;
}

// ---- images ----

// A firmware-like image: key at 0, version text at 92, deterministic filler.
Bytes make_image(size_t size, const std::string &version = "4.1.12(a)")
{
    // Deterministic: the same size and version always give the same bytes. expect_clean_end relies
    // on this to rebuild the image and compare its MD5.
    Bytes image(size);
    unsigned state = 12345;
    for (size_t i = 0; i < size; ++i) {
        // A linear congruential step from a fixed seed. The filler byte is bits 16 to 23 of the
        // state.
        state = state * 214013u + 2531011u;
        image[i] = static_cast<unsigned char>(state >> 16);
    }
    const std::string key = "tOrVaN9 fIrMwArE";
    // A fixed text overwrites the start of the image, clipped to the image size.
    for (size_t i = 0; i < key.size() && i < size; ++i)
        image[i] = static_cast<unsigned char>(key[i]);
    // A 33-byte field at offset 92 holds the version text, zero-padded, or cut at 33 bytes if
    // longer. Images shorter than that offset get no version field; the empty-image case expects
    // the device to keep its old version.
    for (size_t i = 0; i < 33 && 92 + i < size; ++i)
        image[92 + i] = i < version.size() ? static_cast<unsigned char>(version[i]) : 0;
    return image;
}

Bytes read_file(const std::string &path)
{
    // Yields an empty vector when the file is missing or unreadable.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the web side ----

int status_of(const std::string &reply)
{
    // The status code starts at offset 9 of "HTTP/1.1 200 ..." and atoi stops at the following
    // space. Any reply not starting "HTTP/", or shorter than 12 characters, gives 0.
    return reply.size() >= 12 && reply.compare(0, 5, "HTTP/") == 0 ? std::atoi(reply.c_str() + 9)
                                                                   : 0;
}

int status_of_get(const Simulator &sim, const std::string &target)
{
    return status_of(simtest::get(sim, target));
}

std::string md5_hex(const std::string &data)
{
    // Lowercase hexadecimal of the 16-byte digest, two characters per byte, 32 in all.
    Md5Context c;
    unsigned char d[16];
    md5_init(&c);
    md5_update(&c, data.data(), data.size());
    md5_final(d, &c);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char x : d) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

// The upgrader's Authorization line for user admin, password secret, no qop (RFC 2617).
std::string authorization(const std::string &nonce, const std::string &uri)
{
    // Digest without qop: MD5 of HA1, nonce and HA2, joined by colons. HA1 hashes user, realm and
    // password; HA2 hashes method and URI.
    std::string response =
        md5_hex(md5_hex("admin:NUV Device:secret") + ":" + nonce + ":" + md5_hex("GET:" + uri));
    // The realm and the URI must match what the device checks. The URI is the same target string
    // the request line uses.
    return "Authorization: Digest username=\"admin\",realm=\"NUV Device\",nonce=\"" + nonce +
           "\",uri=\"" + uri + "\",algorithm=\"\",response=\"" + response + "\"";
}

// ---- the simulator ----

std::string work_dir()
{
    // The directory is created if it is missing; an error from mkdir, such as the directory
    // already existing, is ignored.
    mkdir(DEVICE_SIM_WORK, 0755);
    return DEVICE_SIM_WORK;
}

std::string test_file(const std::string &suffix)
{
    // Named after the running test, so every test has its own files in the work directory.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterised suite and test names contain '/', which would make a subdirectory path. For
    // example "Sizes/CleanFetch" and ".../thousand_bytes" become one file name with underscores.
    for (char &c : name)
        if (c == '/')
            c = '_';
    return work_dir() + "/" + name + suffix;
}

std::vector<Json> parse_log(const Simulator &sim)
{
    std::vector<Json> entries;
    // Reads the whole log each call. A line that fails to parse fails the test but is still kept
    // as a default Json.
    for (const std::string &line : sim.log_lines()) {
        Json entry;
        EXPECT_TRUE(simtest::parse_json(line, entry)) << line;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<Json> events(const std::vector<Json> &log, const std::string &event)
{
    std::vector<Json> out;
    // Matches on the "event" text only; entries without that field do not match.
    for (const Json &e : log)
        if (e["event"].text == event)
            out.push_back(e);
    return out;
}

// The first fetch record; an empty object when there is none.
Json the_fetch(const std::vector<Json> &log)
{
    std::vector<Json> f = events(log, "fetch");
    return f.empty() ? Json{} : f[0];
}

// Each test on addresses of its own: the device on 127.0.3.N, the server on 127.0.4.N.
struct Rig {
    std::string device, server;
    std::string log_path;
    std::unique_ptr<Simulator> sim;

    // `errors_path`: where the simulator's standard error goes; empty: the test's own.
    Rig(int n, std::vector<std::string> args, const std::string &errors_path = "")
    {
        // The number n picks both addresses, so each test passes a different n and two tests never
        // contend for the same device or server address.
        device = "127.0.3." + std::to_string(n);
        server = "127.0.4." + std::to_string(n);
        log_path = test_file(".jsonl");
        // Defaults shorten the delays. The test's own arguments come after them; the flash test
        // relies on its later --flash-seconds 1.5 replacing the 0.3 here.
        std::vector<std::string> all = {"--fetch-delay-ms", "50", "--retry-ms", "2000",
                                        "--flash-seconds",  "0.3"};
        all.insert(all.end(), args.begin(), args.end());
        sim = std::make_unique<Simulator>(device, all, log_path, errors_path);
        // rfind with position 0 is a prefix test: the ready line must start with "listening "
        // followed by the device address.
        EXPECT_EQ(sim->ready_line().rfind("listening " + device + ":", 0), 0u) << sim->ready_line();
    }

    std::string command(const std::string &name) const
    {
        // The name argument must begin with '/', since it follows the port directly.
        return "/admin/upgrade?tftp://" + server + ":" + std::to_string(kServerPort) + name;
    }
    int upgrade(const std::string &name) const { return status_of_get(*sim, command(name)); }

    // Waits until `done` holds for the log, at most `ms`; the log then.
    std::vector<Json> wait_for(const std::function<bool(const std::vector<Json> &)> &done,
                               int ms = 15000) const
    {
        // Reparses the log every 20 ms. On timeout it records a failure but still returns the last
        // log, so the test goes on with its own checks.
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        std::vector<Json> log;
        while (Clock::now() < deadline) {
            log = parse_log(*sim);
            if (done(log))
                return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the log did not reach the awaited state in " << ms << " ms";
        return log;
    }
    std::vector<Json> wait_for_event(const std::string &event, size_t count = 1,
                                     const std::string &phase = "") const
    {
        return wait_for([&](const std::vector<Json> &log) {
            // An empty phase counts every record of the event. Otherwise only records with that
            // phase count, such as the "start" and "end" of a flash.
            size_t n = 0;
            for (const Json &e : events(log, event))
                if (phase.empty() || e["phase"].text == phase)
                    ++n;
            return n >= count;
        });
    }
    std::string scraped_version() const
    {
        std::string page = simtest::get(*sim, "/admin/advanced");
        // Returns the text from the first "<b>" after the label up to the next '<'. A page without
        // the label gives "<no page>".
        size_t at = page.find("Software Version:");
        if (at == std::string::npos)
            return "<no page>";
        at = page.find("<b>", at);
        return page.substr(at + 3, page.find('<', at + 3) - at - 3);
    }
};

// The device's TFTP records of one fetch, in order, with direction and opcode.
std::vector<Json> packets(const std::vector<Json> &log, long fetch, const std::string &direction,
                          int opcode)
{
    std::vector<Json> out;
    // Keeps the device's TFTP records of one fetch (numbered from 1) in log order, matching
    // direction and opcode.
    for (const Json &e : events(log, "tftp"))
        if (e["fetch"].number == fetch && e["direction"].text == direction &&
            e["opcode"].number == opcode)
            out.push_back(e);
    return out;
}

std::vector<long> blocks_of(const std::vector<Json> &records)
{
    std::vector<long> out;
    // The block field of each record, in order; the tests compare these lists with count_up().
    for (const Json &r : records)
        out.push_back(static_cast<long>(r["block"].number));
    return out;
}

}  // namespace

// ---- a clean fetch ----

struct SizeCase {
    const char *name;
    int rig;
    size_t size;
    // The version the web page should show once the flash ends.
    const char *reported;  // the version after the flash
};

// Lets gtest print a case by its name instead of raw bytes.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class CleanFetch : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CleanFetch, TakesTheImageInLockStepKeepsItAndReportsItsVersion)
{
    const SizeCase &k = GetParam();
    const std::string out = test_file(".bin");
    // Removed first, so a file left by an earlier run cannot satisfy the image comparison.
    unlink(out.c_str());
    Rig rig(k.rig, {"--image-out", out, "--tftp-timeout", "3"});
    Bytes image = make_image(k.size);
    TftpServer server(rig.server, {Round{image}});
    ASSERT_TRUE(server.bound());
    EXPECT_EQ(rig.upgrade("/nuv1a2b.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    const RoundResult &r = server.results()[0];

    ASSERT_TRUE(r.got_request);
    EXPECT_EQ(r.request, expected_request("/nuv1a2b.bi1", "3"));
    EXPECT_EQ(r.request_address, rig.device) << "the request leaves from the device's own address";
    EXPECT_TRUE(r.complete);
    // Blocks 1 to blocks carry data and ACK 0 answers the OACK. For 1000 bytes that is ACKs 0, 1
    // and 2; for 751211 bytes it is 1468 blocks, the last with 107 bytes.
    long blocks = static_cast<long>(k.size / 512 + 1);
    EXPECT_EQ(acks_from(r, r.request_port), count_up(0, blocks))
        << "each block acknowledged once, in order";
    // The device sent everything from its request port; nothing came from a second port.
    EXPECT_TRUE(from_other_ports(r).empty());
    EXPECT_EQ(read_file(out), image);

    std::vector<Json> fetches = events(log, "fetch");
    ASSERT_EQ(fetches.size(), 1u);
    const Json &f = fetches[0];
    EXPECT_EQ(f["name"].text, "/nuv1a2b.bi1");
    EXPECT_EQ(f["server"].text, rig.server + ":" + std::to_string(kServerPort));
    EXPECT_EQ(f["bytes"].number, static_cast<double>(k.size));
    EXPECT_EQ(f["tsize"].number, static_cast<double>(k.size));
    EXPECT_EQ(f["timeout"].number, 5);
    EXPECT_TRUE(f["complete"].boolean);
    EXPECT_TRUE(f["size_matched"].boolean);
    EXPECT_EQ(f["image_out"].text, out);
    EXPECT_EQ(f["result"].text, "ok");
    EXPECT_EQ(f["md5"].text.size(), 32u);

    // Every packet is in the log, as the server saw it.
    std::vector<Json> requests = packets(log, 1, "sent", 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["name"].text, "/nuv1a2b.bi1");
    EXPECT_EQ(requests[0]["mode"].text, "octet");
    // The options list holds name-value pairs: items[0] is tsize and items[1] is timeout, whose
    // value 3 comes from --tftp-timeout.
    ASSERT_EQ(requests[0]["options"].items.size(), 2u);
    EXPECT_EQ(requests[0]["options"].items[0].items[0].text, "tsize");
    EXPECT_EQ(requests[0]["options"].items[1].items[1].text, "3");
    EXPECT_EQ(requests[0]["peer"].text, rig.server + ":" + std::to_string(kServerPort));
    std::vector<Json> oacks = packets(log, 1, "received", 6);
    ASSERT_EQ(oacks.size(), 1u);
    // The OACK's first option is tsize, carrying the real size, since no announced size is set.
    EXPECT_EQ(oacks[0]["options"].items[0].items[1].text, std::to_string(k.size));
    EXPECT_EQ(blocks_of(packets(log, 1, "sent", 4)), count_up(0, blocks));
    std::vector<Json> data = packets(log, 1, "received", 3);
    EXPECT_EQ(blocks_of(data), count_up(1, blocks));
    // The last DATA is a 4-byte header plus the remainder. For 1000 bytes that is 492; for 1024 it
    // is an empty block of 4.
    EXPECT_EQ(data.back()["length"].number, static_cast<double>(4 + k.size % 512));

    EXPECT_EQ(rig.scraped_version(), k.reported);
}

// Each case has its own rig number. The empty image reports the version the device had before.
constexpr SizeCase kCleanCases[] = {
    {"thousand_bytes", 10, 1000, "4.1.12(a)"},
    {"two_full_blocks_then_empty", 11, 1024, "4.1.12(a)"},
    {"empty_image_keeps_the_old_version", 12, 0, "3.1.4(b)"},
    {"firmware_sized", 13, 751211, "4.1.12(a)"},
};

// Cases are named by their name field, which also feeds the output file names through test_file().
INSTANTIATE_TEST_SUITE_P(Sizes, CleanFetch, ::testing::ValuesIn(kCleanCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the image written out ----

// What stands at the --image-out path before the fetch. The simulator is
// often run as root: a link planted there must not steer its write, and a
// FIFO must not hold it up waiting for a reader.
enum class Planted { older_file, link_to_file, dangling_link, fifo };

struct ImageOutCase {
    const char *name;
    int rig;
    Planted planted;
};

void PrintTo(const ImageOutCase &c, std::ostream *os) { *os << c.name; }

class ImageOut : public ::testing::TestWithParam<ImageOutCase> {};

void write_bytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_P(ImageOut, ReplacesAFileButNeverWritesThroughALinkOrIntoAFifo)
{
    const ImageOutCase &k = GetParam();
    const std::string out = test_file(".bin"), target = test_file(".target"),
                      errors = test_file(".err");
    // If the old file were not truncated, bytes 2000 to 2999 would remain and read_file() would
    // differ from the image.
    const std::string kept(3000, 'k');  // longer than the image: a replaced file must shrink
    // Clears anything left by an earlier run, so the planted object is the only thing at the path.
    unlink(out.c_str());
    unlink(target.c_str());
    // Only the link case plants a target. A dangling link points at the target path, which was
    // just removed.
    if (k.planted == Planted::older_file)
        write_bytes(out, kept);
    if (k.planted == Planted::link_to_file)
        write_bytes(target, kept);
    if (k.planted == Planted::link_to_file || k.planted == Planted::dangling_link) {
        ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0) << std::strerror(errno);
    }
    if (k.planted == Planted::fifo) {
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0) << std::strerror(errno);
    }

    // The simulator's standard error goes to a file, so its one-line refusal can be compared
    // exactly.
    Rig rig(k.rig, {"--image-out", out}, errors);
    Bytes image = make_image(2000);
    TftpServer server(rig.server, {Round{image}});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    const Json f = the_fetch(rig.wait_for_event("fetch"));
    EXPECT_TRUE(server.results()[0].complete);
    // The refusal to write concerns only the output file; the TFTP transfer itself is expected to
    // succeed.
    EXPECT_EQ(f["result"].text, "ok") << "the fetch itself went well";

    // A regular file is overwritten, the log names it, and nothing is written to standard error.
    if (k.planted == Planted::older_file) {
        EXPECT_EQ(read_file(out), image);
        EXPECT_EQ(f["image_out"].text, out);
        EXPECT_EQ(file_text(errors), "");
        return;
    }
    struct stat info;
    // lstat looks at the path itself, not what a link points to.
    ASSERT_EQ(lstat(out.c_str(), &info), 0);
    EXPECT_EQ(f["image_out"].type, Json::Type::null) << "the log names no file written";
    if (k.planted == Planted::fifo) {
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is left as it was";
        EXPECT_EQ(file_text(errors), "nuv-device-sim: cannot write the image to '" + out +
                                         "': it is not a regular file\n");
        // Removed so the leftover FIFO does not linger in the work directory.
        unlink(out.c_str());
        return;
    }
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is left as it was";
    if (k.planted == Planted::link_to_file) {
        std::string now = file_text(target);
        EXPECT_TRUE(now == kept) << "the link's target was written: it holds " << now.size()
                                 << " bytes";
    } else {
        // For the dangling link, the target must still not exist; creating it would mean the write
        // followed the link.
        EXPECT_NE(lstat(target.c_str(), &info), 0) << "a file was made where the link points";
    }
    EXPECT_EQ(file_text(errors), "nuv-device-sim: cannot write the image to '" + out +
                                     "': it is a symbolic link, not followed\n");
}

// Rig numbers 14 to 17 keep these cases on addresses of their own.
const ImageOutCase kImageOutCases[] = {
    {"older_longer_file_is_replaced", 14, Planted::older_file},
    {"link_to_a_file", 15, Planted::link_to_file},
    {"dangling_link", 16, Planted::dangling_link},
    {"fifo", 17, Planted::fifo},
};

INSTANTIATE_TEST_SUITE_P(Paths, ImageOut, ::testing::ValuesIn(kImageOutCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the flash ----

TEST(Flash, ConnectionsAreRefusedWhileFlashingAndTheVersionChangesAfter)
{
    // A 1.5 s flash is long enough to observe the web server being down.
    Rig rig(21, {"--flash-seconds", "1.5"});
    TftpServer server(rig.server, {Round{make_image(3000, "5.0.1(z)")}});
    // The version before any flash.
    EXPECT_EQ(rig.scraped_version(), "3.1.4(b)");
    EXPECT_EQ(rig.upgrade("/nuv77.bi1"), 200);
    rig.wait_for_event("flash", 1, "start");
    auto started = Clock::now();
    int error = 0;
    // A request during the flash gets no reply at all; the error code shows the connection was
    // refused.
    EXPECT_EQ(simtest::exchange(rig.device, rig.sim->port(), "GET /admin/advanced HTTP/1.1\r\n\r\n",
                                &error),
              "");
    EXPECT_EQ(error, ECONNREFUSED) << "the web server is down while the device flashes";
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    // The lower bound is 1.2 rather than 1.5 because the start was noticed only after wait_for's
    // polling delay.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - started).count(), 1.2);
    std::vector<Json> flashes = events(log, "flash");
    // Two flash records: [0] is the start, with the version read from the image, and [1] is the
    // end.
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes[0]["version"].text, "5.0.1(z)");
    EXPECT_EQ(flashes[0]["version_source"].text, "image");
    EXPECT_GE(flashes[1]["seconds"].number - flashes[0]["seconds"].number, 1.45);
    EXPECT_EQ(rig.scraped_version(), "5.0.1(z)")
        << "back on the same port with the image's version";
    EXPECT_TRUE(server.results()[0].complete);
}

TEST(Flash, AProtectedDeviceTakesANewNonceAfterTheFlash)
{
    // Protected by a password, with a fixed first nonce that changes after a flash.
    Rig rig(22, {"--password", "secret", "--nonce", "n0nce1", "--nonce-change", "flash"});
    TftpServer server(rig.server, {Round{make_image(600)}});
    std::string target = rig.command("/nuv1.bi1");
    EXPECT_EQ(status_of(simtest::get(*rig.sim, target)), 401) << "no fetch without credentials";
    // The same target string serves as request line and digest URI.
    EXPECT_EQ(status_of(simtest::get(*rig.sim, target, authorization("n0nce1", target))), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    EXPECT_TRUE(server.results()[0].complete);
    // Only the second, authorised command led to a fetch; the 401 reply left none.
    EXPECT_EQ(events(log, "fetch").size(), 1u) << "only the authorised command fetched";
    // The flash end record carries the new nonce, which must differ from the first and appear in
    // the next challenge.
    std::string after = events(log, "flash")[1]["nonce"].text;
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, "n0nce1");
    std::string challenge = simtest::get(*rig.sim, "/admin/advanced");
    EXPECT_NE(challenge.find("nonce=\"" + after + "\""), std::string::npos) << challenge;
}

TEST(Flash, ReportVersionOverridesTheHeader)
{
    Rig rig(23, {"--report-version", "9.9.9(x)"});
    TftpServer server(rig.server, {Round{make_image(2000, "5.0.1(z)")}});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    // The version comes from the option, not from the image header.
    EXPECT_EQ(events(log, "flash")[0]["version_source"].text, "option");
    EXPECT_EQ(rig.scraped_version(), "9.9.9(x)");
}

TEST(Flash, ASecondCommandFetchesAndFlashesAgainWithFaultsOnlyOnTheFirst)
{
    // Faults such as repeated ACKs apply only to the first fetch.
    Rig rig(24, {"--repeat-acks", "--tftp-fault-fetches", "1"});
    // Two rounds in order: the server waits for the second request only after the first round
    // ends.
    TftpServer server(rig.server,
                      {Round{make_image(1500, "4.0.0(t)")}, Round{make_image(2500, "4.1.12(a)")}});
    EXPECT_EQ(rig.upgrade("/nuv5.bi0"), 200);
    rig.wait_for_event("flash", 1, "end");
    EXPECT_EQ(rig.scraped_version(), "4.0.0(t)");
    EXPECT_EQ(rig.upgrade("/nuv6.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 2, "end");
    EXPECT_EQ(rig.scraped_version(), "4.1.12(a)");
    const std::vector<RoundResult> &r = server.results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].request, expected_request("/nuv5.bi0", "5"));
    EXPECT_EQ(r[1].request, expected_request("/nuv6.bi1", "5"));
    // 1500 bytes make 3 blocks, so ACKs 0 to 3, each repeated. The second copy of each is ignored
    // as stale; the last one arrives while the server lingers.
    EXPECT_EQ(acks_from(r[0], r[0].request_port), (std::vector<long>{0, 0, 1, 1, 2, 2, 3, 3}));
    // 2500 bytes make 5 blocks, each ACKed once.
    EXPECT_EQ(acks_from(r[1], r[1].request_port), count_up(0, 5))
        << "the fault was limited to the first fetch";
    std::vector<Json> fetches = events(log, "fetch");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[1]["fetch"].number, 2);
    EXPECT_EQ(fetches[1]["name"].text, "/nuv6.bi1");
}

// ---- what the device makes of the server ----

TEST(Fetch, ASizeOtherThanTheAnnouncedOneIsNotFlashed)
{
    Rig rig(30, {});
    Round round{make_image(1000)};
    // Announcing 1001 for a 1000-byte image makes the received size differ from tsize.
    round.announced_size = 1001;
    TftpServer server(rig.server, {round});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("fetch");
    EXPECT_TRUE(server.results()[0].complete);
    const Json f = the_fetch(log);
    EXPECT_TRUE(f["complete"].boolean);
    EXPECT_FALSE(f["size_matched"].boolean);
    EXPECT_FALSE(f["flashing"].boolean);
    EXPECT_EQ(f["tsize"].number, 1001);
    // The wait allows time for a flash, which takes 0.3 s by default, to start if it were going
    // to.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(events(parse_log(*rig.sim), "flash").empty());
    EXPECT_EQ(rig.scraped_version(), "3.1.4(b)");
}

TEST(Fetch, AServerThatIgnoresTheOptionsIsReadFromItsFirstBlock)
{
    Rig rig(31, {});
    Round round{make_image(1300)};
    // The device is answered with DATA 1 directly, so it must start from the first block without
    // an OACK.
    round.send_oack = false;
    TftpServer server(rig.server, {round});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    const RoundResult &r = server.results()[0];
    EXPECT_TRUE(r.complete);
    // 1300 bytes make 3 blocks, acknowledged 1 to 3; there is no ACK 0.
    EXPECT_EQ(acks_from(r, r.request_port), count_up(1, 3));
    const Json f = the_fetch(log);
    // Without an OACK there is no tsize, so there is no size comparison either.
    EXPECT_EQ(f["tsize"].type, Json::Type::null);
    EXPECT_EQ(f["size_matched"].type, Json::Type::null);
    EXPECT_TRUE(f["flashing"].boolean);
}

TEST(Fetch, TheRequestIsResentThenTheDeviceGivesUp)
{
    Rig rig(32, {"--retry-ms", "150", "--tries", "3"});
    // A bare socket that only listens: nobody answers.
    int fd = udp_socket(rig.server, kServerPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("fetch");
    int requests = 0;
    unsigned char buffer[1024];
    // MSG_DONTWAIT drains the queue and stops when it is empty, counting each request datagram
    // once.
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
        ++requests;
    close(fd);
    // --tries 3 means three requests in all: the first plus two resends.
    EXPECT_EQ(requests, 3);
    const Json f = the_fetch(log);
    EXPECT_FALSE(f["complete"].boolean);
    EXPECT_EQ(f["result"].text, "no answer to the read request");
    EXPECT_EQ(packets(log, 1, "sent", 1).size(), 3u);
}

TEST(Fetch, TheLastAckIsResentWhenTheServerFallsSilentThenTheDeviceGivesUp)
{
    Rig rig(33, {"--retry-ms", "150", "--tries", "3"});
    Round round{make_image(3000)};
    // With 3000 bytes, only blocks 1 and 2 are ever sent.
    round.last_block_sent = 2;
    TftpServer::Config config;
    // 12 cycles of 100 ms keep the server listening through the device's resends, which come every
    // 150 ms.
    config.max_quiet = 12;
    TftpServer server(rig.server, {round}, config);
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("fetch");
    const RoundResult &r = server.results()[0];
    EXPECT_FALSE(r.complete);
    // ACK 2 is sent once and then resent twice before the device gives up after three tries.
    EXPECT_EQ(acks_from(r, r.request_port), (std::vector<long>{0, 1, 2, 2, 2}));
    const Json f = the_fetch(log);
    EXPECT_FALSE(f["complete"].boolean);
    // Two full blocks reached the device before the server fell silent.
    EXPECT_EQ(f["bytes"].number, 1024);
    EXPECT_EQ(f["result"].text, "no block 3 after 3 tries");
    EXPECT_FALSE(f["flashing"].boolean);
}

TEST(Fetch, ARepeatedBlockIsAcknowledgedAgain)
{
    const std::string out = test_file(".bin");
    Rig rig(34, {"--image-out", out});
    Round round{make_image(1400)};
    // Each DATA packet arrives twice. The device acknowledges the copy again but must not append
    // its bytes twice.
    round.duplicate_data = true;
    TftpServer server(rig.server, {round});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    const RoundResult &r = server.results()[0];
    // 1400 bytes make 3 blocks. The repeated ACK 0 is not expected, because the OACK is not
    // duplicated.
    EXPECT_EQ(acks_from(r, r.request_port), (std::vector<long>{0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(read_file(out), round.image) << "a repeated block is not taken twice";
    size_t repeated = 0;
    for (const Json &p : packets(log, 1, "received", 3))
        repeated += p["note"].text == "repeated block, acknowledged again";
    EXPECT_EQ(repeated, 3u);
}

TEST(Fetch, APacketFromAnotherPortIsAnsweredError5AndIgnored)
{
    const std::string out = test_file(".bin");
    Rig rig(35, {"--image-out", out});
    Round round{make_image(2000)};
    // After ACK 1 is accepted, the stranger sends DATA 2.
    round.stranger_after_ack = 1;
    TftpServer server(rig.server, {round});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    const RoundResult &r = server.results()[0];
    EXPECT_TRUE(r.complete);
    // 2000 bytes make 4 blocks, so ACKs 0 to 4 from the right port; none answers the stranger.
    EXPECT_EQ(acks_from(r, r.request_port), count_up(0, 4)) << "the stranger's block got no ACK";
    bool error5 = false;
    for (const Seen &s : r.wire)
        if (s.incoming && s.on_stranger_socket && s.opcode() == 5 && s.block() == 5)
            error5 = true;
    EXPECT_TRUE(error5) << "the stranger is told: unknown transfer ID";
    EXPECT_EQ(read_file(out), round.image);
    size_t noted = 0;
    for (const Json &p : packets(log, 1, "received", 3))
        noted += p["note"].text == "unknown peer, answered ERROR 5";
    EXPECT_EQ(noted, 1u);
}

TEST(Fetch, ALoopbackDeviceSendsNothingToOtherAddresses)
{
    Rig rig(36, {});
    // A device on a loopback address is given a non-loopback server; no TFTP packet should be
    // sent.
    EXPECT_EQ(status_of_get(*rig.sim, "/admin/upgrade?tftp://192.168.0.5:69/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("fetch");
    EXPECT_EQ(events(log, "fetch")[0]["result"].text,
              "the server address is not reachable from a loopback device");
    EXPECT_TRUE(events(log, "tftp").empty());
}

TEST(Fetch, TheWebServerAnswersDuringAFetchAndASecondCommandWaits)
{
    // --ignore-oack keeps the fetch hanging on the OACK, so it is still running while the web side
    // is exercised.
    Rig rig(37, {"--ignore-oack", "--retry-ms", "1000", "--tries", "3"});
    TftpServer::Config config;
    config.max_quiet = 20;
    TftpServer server(rig.server, {Round{make_image(800)}}, config);
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    rig.wait_for(
        [](const std::vector<Json> &log) { return !packets(log, 1, "received", 6).empty(); });
    auto asked = Clock::now();
    EXPECT_EQ(rig.scraped_version(), "3.1.4(b)");
    // The page must come back quickly even while the fetch thread waits on the network.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 0.5);
    EXPECT_EQ(rig.upgrade("/nuv2.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("upgrade_ignored");
    // No fetch record yet; fetch records are logged when a fetch ends.
    EXPECT_TRUE(events(log, "fetch").empty()) << "the fetch is still under way";
    EXPECT_EQ(events(log, "upgrade_ignored")[0]["name"].text, "/nuv2.bi1");
}

// ---- faults: what crosses the wire ----

namespace {

// The device's ACKs in the order it made them, lost ones included.
std::vector<Json> acks_made(const std::vector<Json> &log)
{
    std::vector<Json> out;
    // Keeps both ACKs that went out and those the device dropped on purpose, in log order.
    for (const Json &e : events(log, "tftp"))
        if ((e["direction"].text == "sent" || e["direction"].text == "lost") &&
            e["opcode"].number == 4)
            out.push_back(e);
    return out;
}

size_t count_direction(const std::vector<Json> &records, const std::string &direction)
{
    size_t n = 0;
    // The number of records with that direction.
    for (const Json &r : records)
        n += r["direction"].text == direction;
    return n;
}

// What reached the server's port from `port` after the read request.
std::vector<Seen> incoming_from(const RoundResult &r, uint16_t port)
{
    std::vector<Seen> out;
    // Drops the read request, so index 0 is the first ACK or error after it.
    for (const Seen &s : r.wire)
        if (s.incoming && !s.on_stranger_socket && s.peer_port == port && s.opcode() != 1)
            out.push_back(s);
    return out;
}

size_t sent_by_server(const RoundResult &r, int opcode, long block)
{
    size_t n = 0;
    // Counts outgoing packets from either socket; a negative block matches any block.
    for (const Seen &s : r.wire)
        n += !s.incoming && s.opcode() == opcode && (block < 0 || s.block() == block);
    return n;
}

using FaultCheck = std::function<void(const RoundResult &, const std::vector<Json> &)>;

struct FaultCase {
    const char *name;
    int rig;
    std::vector<std::string> args;
    // Cases that end in failure use 10 to shorten the wait for the server to give up.
    int max_quiet;  // the fixture's quiet cycles before it gives up
    FaultCheck check;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// 2300 = 4 × 512 + 252, so block_count in serve_round is 5 and the full run of ACKs is 0 to 5.
constexpr size_t kFaultImage = 2300;  // blocks 1 to 5, the last of 252 bytes

void expect_clean_end(const RoundResult &r, const std::vector<Json> &log)
{
    EXPECT_TRUE(r.complete);
    const Json f = the_fetch(log);
    EXPECT_EQ(f["result"].text, "ok");
    EXPECT_EQ(f["bytes"].number, static_cast<double>(kFaultImage));
    // The image is rebuilt with make_image, which gives the same bytes for the same size.
    EXPECT_EQ(f["md5"].text,
              md5_hex(std::string(reinterpret_cast<const char *>(make_image(kFaultImage).data()),
                                  kFaultImage)));
    EXPECT_TRUE(f["flashing"].boolean);
}

void expect_failed(const RoundResult &r, const std::vector<Json> &log, const std::string &result)
{
    EXPECT_FALSE(r.complete);
    const Json f = the_fetch(log);
    EXPECT_FALSE(f["complete"].boolean);
    EXPECT_EQ(f["result"].text, result);
    EXPECT_FALSE(f["flashing"].boolean);
}

// The ACKs that reached the server are exactly those the log says were sent.
void expect_wire_matches_log(const RoundResult &r, const std::vector<Json> &log)
{
    std::vector<long> sent;
    // Lost ACKs never reach the wire, so only "sent" records are compared, in order, with what the
    // server saw.
    for (const Json &a : acks_made(log))
        if (a["direction"].text == "sent")
            sent.push_back(static_cast<long>(a["block"].number));
    EXPECT_EQ(acks_from(r, r.request_port), sent);
}

const FaultCase kFaultCases[] = {
    {"lose_every_third_ack",
     40,
     {"--lose-ack-every", "3"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         std::vector<Json> made = acks_made(log);
         ASSERT_GE(made.size(), 8u);
         // The device counts the ACKs it makes, and every third one is dropped. Each dropped ACK
         // is made again after the server resends, so there are more than the six ACKs 0 to 5.
         for (size_t i = 0; i < made.size(); ++i)
             EXPECT_EQ(made[i]["direction"].text, (i + 1) % 3 == 0 ? "lost" : "sent") << i;
         expect_wire_matches_log(r, log);
     }},
    {"lose_the_last_ack_then_acknowledge_the_resent_block",
     39,
     {"--lose-ack-every", "6"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         std::vector<Json> made = acks_made(log);
         // ACKs 0 to 5 are made first, and the sixth (ACK 5) is lost. The server resends block 5,
         // and the seventh is ACK 5 sent.
         ASSERT_EQ(made.size(), 7u);
         EXPECT_EQ(made[5]["direction"].text, "lost");
         EXPECT_EQ(made[5]["block"].number, 5);
         EXPECT_EQ(made[6]["direction"].text, "sent") << "the device stays for a resent last block";
         EXPECT_EQ(made[6]["block"].number, 5);
         // Block 5 goes out twice: once, then again after the lost ACK.
         EXPECT_EQ(sent_by_server(r, 3, 5), 2u);
         expect_wire_matches_log(r, log);
     }},
    {"lose_a_share_of_acks",
     41,
     {"--lose-acks", "40", "--seed", "7"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         // Seed 7 with a 40% share must lose at least one ACK, yet the transfer still ends
         // cleanly.
         EXPECT_GE(count_direction(acks_made(log), "lost"), 1u);
         expect_wire_matches_log(r, log);
     }},
    {"repeat_acks",
     42,
     {"--repeat-acks"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         // Each ACK goes out twice. The second copy arrives while the server already awaits the
         // next block, except the last one, which arrives while it lingers.
         EXPECT_EQ(acks_from(r, r.request_port),
                   (std::vector<long>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
     }},
    {"ack_from_other_port",
     43,
     {"--ack-from-other-port", "2"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         std::vector<Seen> other = from_other_ports(r);
         // The device sends ACK 2 once from a second port, which the server ignores.
         ASSERT_EQ(other.size(), 1u);
         EXPECT_EQ(other[0].opcode(), 4);
         EXPECT_EQ(other[0].block(), 2);
         EXPECT_EQ(acks_from(r, r.request_port), count_up(0, 5))
             << "ACK 2 came again from the right port";
         EXPECT_EQ(sent_by_server(r, 3, 2), 2u)
             << "the server resent block 2 after ignoring the stranger";
     }},
    {"ignore_oack",
     44,
     {"--ignore-oack", "--retry-ms", "250", "--tries", "3"},
     10,
     [](const RoundResult &r, const std::vector<Json> &log) {
         // The device never acknowledges the OACK, so the server resends it until quiet cycles run
         // out.
         expect_failed(r, log, "the OACK was never acknowledged (fault)");
         EXPECT_TRUE(acks_from(r, r.request_port).empty());
         EXPECT_TRUE(from_other_ports(r).empty());
         // 10 quiet cycles give the first OACK plus ten resends.
         EXPECT_EQ(sent_by_server(r, 6, -1), 11u) << "the OACK and its ten resends";
     }},
    {"error_at_block_then_carry_on",
     45,
     {"--error-at-block", "2"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         std::vector<Seen> in = incoming_from(r, r.request_port);
         // From the request port come ACK 0, ACK 1, ACK 2 and then the ERROR. The server ignores
         // the ERROR and carries on.
         ASSERT_GE(in.size(), 5u);
         EXPECT_EQ(in[2].opcode(), 4);
         EXPECT_EQ(in[2].block(), 2);
         EXPECT_EQ(in[3].opcode(), 5) << "ERROR right after ACK 2";
         EXPECT_EQ(in[3].block(), 0) << "error code 0";
         EXPECT_EQ(acks_from(r, r.request_port), count_up(0, 5));
     }},
    {"abort_at_block",
     46,
     {"--abort-at-block", "2"},
     10,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_failed(r, log, "aborted at block 2 (fault)");
         // ACKs 0 and 1 go out; an ERROR replaces ACK 2.
         EXPECT_EQ(acks_from(r, r.request_port), count_up(0, 1));
         std::vector<Seen> in = incoming_from(r, r.request_port);
         // The two ACKs and the ERROR are all that reach the server from the request port.
         ASSERT_EQ(in.size(), 3u);
         EXPECT_EQ(in[2].opcode(), 5);
         std::vector<Json> errors = packets(log, 1, "sent", 5);
         ASSERT_EQ(errors.size(), 1u);
         EXPECT_EQ(errors[0]["error_code"].number, 0);
         EXPECT_EQ(errors[0]["error_text"].text, "simulated abort at block 2");
     }},
    {"silent_after_block",
     47,
     {"--silent-after-block", "2", "--retry-ms", "250", "--tries", "3"},
     10,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_failed(r, log, "silent after block 2 (fault)");
         // ACK 2 is the last; the server keeps resending block 3 without an answer.
         EXPECT_EQ(acks_from(r, r.request_port), count_up(0, 2));
         EXPECT_GE(sent_by_server(r, 3, 3), 2u) << "block 3 was resent and never acknowledged";
         // Two full blocks were taken before the device stopped answering.
         EXPECT_EQ(the_fetch(log)["bytes"].number, 1024);
     }},
    {"stray_datagrams",
     48,
     {"--stray-datagrams", "2"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         std::vector<Seen> other = from_other_ports(r);
         ASSERT_EQ(other.size(), 2u);
         EXPECT_EQ(other[0].block(), 1) << "after ACK 0 a stray ACK of the next block";
         EXPECT_EQ(other[1].block(), 2);
         // Both strays come from the one second socket, not two.
         EXPECT_EQ(other[0].peer_port, other[1].peer_port) << "both from the one second socket";
         EXPECT_EQ(acks_from(r, r.request_port), count_up(0, 5));
     }},
    {"oversize_ack",
     49,
     {"--oversize-ack", "1"},
     30,
     [](const RoundResult &r, const std::vector<Json> &log) {
         expect_clean_end(r, log);
         std::vector<Seen> in = incoming_from(r, r.request_port);
         ASSERT_GE(in.size(), 3u);
         // The padded ACK 1 of 1100 bytes is above the server's 1024-byte limit, so it is ignored
         // and block 1 is resent.
         EXPECT_EQ(in[1].bytes.size(), 1100u);
         EXPECT_EQ(in[1].block(), 1);
         EXPECT_EQ(in[2].bytes.size(), 4u) << "after the server's resend, a plain ACK 1";
         EXPECT_EQ(in[2].block(), 1);
         // The device's log records the sent ACK 1 at its padded length.
         EXPECT_EQ(packets(log, 1, "sent", 4)[1]["length"].number, 1100);
     }},
};

}  // namespace

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, CrossesTheWireAsDescribed)
{
    const FaultCase &k = GetParam();
    Rig rig(k.rig, k.args);
    TftpServer::Config config;
    config.max_quiet = k.max_quiet;
    // Every case uses the same 2300-byte image, so expect_clean_end can rebuild it.
    TftpServer server(rig.server, {Round{make_image(kFaultImage)}}, config);
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    rig.wait_for_event("fetch");
    const RoundResult &r = server.results()[0];
    ASSERT_TRUE(r.got_request);
    // The log is read again after the server has finished, so the checks see records made while it
    // lingered.
    k.check(r, parse_log(*rig.sim));
}

INSTANTIATE_TEST_SUITE_P(Options, Fault, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Faults, TheSameSeedLosesTheSameAcks)
{
    std::vector<std::string> patterns;
    for (int run = 0; run < 2; ++run) {
        // Two devices on different rig numbers with the same seed and share.
        Rig rig(50 + run, {"--lose-acks", "50", "--seed", "99"});
        TftpServer server(rig.server, {Round{make_image(kFaultImage)}});
        EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
        std::vector<Json> log = rig.wait_for_event("fetch");
        EXPECT_TRUE(server.results()[0].complete);
        std::string pattern;
        for (const Json &a : acks_made(log))
            pattern += a["direction"].text == "lost" ? 'x' : '.';
        patterns.push_back(pattern);
    }
    EXPECT_EQ(patterns[0], patterns[1]);
    // At least one ACK must be lost, or the equal patterns would show nothing.
    EXPECT_NE(patterns[0].find('x'), std::string::npos);
}

// ---- an outside command in place of the client ----

TEST(Command, CurlFetchesTheImageAndTheFlashFollows)
{
    const std::string out = test_file(".bin");
    unlink(out.c_str());
    // An outside command fetches the image instead of the built-in client. Placeholders in braces
    // are filled in for each fetch.
    Rig rig(60, {"--tftp-command", "curl -s -S -o {file} tftp://{address}:{port}/{name}",
                 "--image-out", out});
    Bytes image = make_image(5000, "6.0.0(c)");
    TftpServer server(rig.server, {Round{image}});
    EXPECT_EQ(rig.upgrade("/nuv9.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("flash", 1, "end");
    const RoundResult &r = server.results()[0];
    ASSERT_TRUE(r.got_request);
    ASSERT_GE(r.request.size(), 12u);
    // The file name follows the 2-byte opcode and ends at its zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.request.data()) + 2), "/nuv9.bi1");
    EXPECT_TRUE(r.complete);
    const Json f = the_fetch(log);
    EXPECT_EQ(f["via"].text, "command");
    EXPECT_EQ(f["command_status"].number, 0);
    EXPECT_EQ(f["result"].text, "ok");
    EXPECT_EQ(read_file(out), image);
    EXPECT_EQ(rig.scraped_version(), "6.0.0(c)");
}

TEST(Command, AFailingCommandIsNotFlashedAndNamesAreNotGivenToAShell)
{
    // Through a shell this would run touch; without one, false gets the
    // name as one word and fails.
    Rig rig(61, {"--tftp-command", "false {name} {file}"});
    const std::string marker = test_file(".marker");
    unlink(marker.c_str());
    // The name contains a semicolon and ${IFS}, which only a shell would split into a second
    // command.
    EXPECT_EQ(rig.upgrade("/x;touch${IFS}" + marker), 200);
    std::vector<Json> log = rig.wait_for_event("fetch");
    const Json f = the_fetch(log);
    EXPECT_EQ(f["command_status"].number, 1);
    EXPECT_EQ(f["result"].text, "the command failed");
    EXPECT_FALSE(f["flashing"].boolean);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(events(parse_log(*rig.sim), "flash").empty());
    struct stat info;
    // The marker file exists only if the name was run by a shell.
    EXPECT_NE(stat(marker.c_str(), &info), 0) << "the name was run by a shell";
}

TEST(Command, AProgramThatCannotBeStartedIsReported)
{
    Rig rig(62, {"--tftp-command", "/nonexistent/fetcher {file}"});
    EXPECT_EQ(rig.upgrade("/nuv1.bi1"), 200);
    std::vector<Json> log = rig.wait_for_event("fetch");
    // rfind at 0 checks that the result starts with this text; the rest may vary.
    EXPECT_EQ(the_fetch(log)["result"].text.rfind("cannot start '/nonexistent/fetcher'", 0), 0u)
        << the_fetch(log)["result"].text;
}

// ---- the command line ----

TEST(Program, HelpListsTheTftpOptions)
{
    simtest::Finished run = simtest::run_to_end({"--help"}, 5000);
    EXPECT_EQ(run.status, 0);
    // Each option must appear as a help line, indented by two spaces and followed by a space.
    for (const char *option : {"--fetch-delay-ms",
                               "--tftp-timeout",
                               "--retry-ms",
                               "--tries",
                               "--flash-seconds",
                               "--report-version",
                               "--image-out",
                               "--tftp-command",
                               "--tftp-fault-fetches",
                               "--lose-acks",
                               "--seed",
                               "--lose-ack-every",
                               "--repeat-acks",
                               "--ack-from-other-port",
                               "--ignore-oack",
                               "--error-at-block",
                               "--abort-at-block",
                               "--silent-after-block",
                               "--stray-datagrams",
                               "--oversize-ack"})
        EXPECT_NE(run.out.find(std::string("  ") + option + " "), std::string::npos) << option;
}

class BadTftpOption : public simtest::BadOptionTest {};

TEST_P(BadTftpOption, ExitsWith2AndSaysWhy) { expect_refused(GetParam()); }

// Each case gives the arguments and a text the refusal must mention; for placeholder errors that
// text is not an option name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTftpOption,
    ::testing::Values(
        BadOptionCase{"flash_negative", {"--flash-seconds", "-1"}, "--flash-seconds"},
        BadOptionCase{"flash_not_a_number", {"--flash-seconds", "0.5s"}, "--flash-seconds"},
        BadOptionCase{"percent_over_100", {"--lose-acks", "101"}, "--lose-acks"},
        BadOptionCase{"block_over_65535", {"--error-at-block", "65536"}, "--error-at-block"},
        BadOptionCase{"command_without_file",
                      {"--tftp-command", "curl tftp://{address}:{port}{name}"},
                      "{file}"},
        BadOptionCase{"command_unknown_placeholder",
                      {"--tftp-command", "curl -o {file} {host}"},
                      "placeholders"},
        BadOptionCase{"command_with_faults",
                      {"--tftp-command", "curl -o {file}", "--repeat-acks"},
                      "built-in client"},
        BadOptionCase{"version_with_tag", {"--report-version", "1<2"}, "--report-version"}),
    simtest::bad_option_name);
