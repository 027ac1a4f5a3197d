// tests/tftp/test_tftp.cpp: the TFTP listener, the transfer session and the
// completion step, driven through the script front end with a UDP socket of
// the test playing the device, packet by packet.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/script_driver.h"
#include "tests/http/http_peer.h"
#include "tests/tftp/probe_image.h"
#include "tests/tftp/udp_peer.h"
#include "upgrader_ids.h"

namespace {

using driver::Dump;
using driver::Event;
using driver::Program;
using udp_peer::ack;
using udp_peer::Datagram;
using udp_peer::read_request;

constexpr int kOk = 1, kCancel = 2;
constexpr const char *kName = "/nuv1a2b.bi1";
constexpr const char *kFailureCaption = "NUV Firwmare Upgrade Error";
constexpr const char *kNotVerified =
    "Upgrade Not Verified: No Response From NUV After Upload\r\n\r\nThe firmware was delivered, "
    "but the NUV did not answer afterwards, so its new version could not be checked.";

// Long enough for any reply of the program on a loaded machine, short
// enough that waiting it out for a packet that must not come is cheap.
constexpr int kSilenceMs = 60;
constexpr int kReplyMs = 5000;

const char kWaitingExplanation[] =
    "Firmware upload will begin when the NUV is idle, where the NUV will request to download "
    "the firmware from this PC using TFTP at the first available UDP port starting at port "
    "number 69.\r\n\r\nIf firmware download does not start, please check that you have done "
    "the following: a) Hangup properly all the phones attached to the NUV, b) Disable any "
    "firewall software (such as Internet Connection Firewall) on this PC, and c) Make sure "
    "that this PC and the NUV are on the same LAN subnet; it will not work for example if "
    "this PC is behind a router while the NUV is in front of it.";

// Each test its own pair of loopback addresses: the PC and the device.
struct Hosts {
    std::string pc, device;
    explicit Hosts(int n)
        : pc("127.0.40." + std::to_string(2 * n + 1)),
          device("127.0.40." + std::to_string(2 * n + 2))
    {}
};

// The OACK as the device contract has it: tsize and timeout, then what
// was granted ("blksize", "512", ...).
std::string oack(unsigned size, const std::vector<std::string> &granted = {})
{
    std::string packet("\0\6tsize\0", 8);
    packet += std::to_string(size);
    packet += std::string(
        "\0timeout\0"
        "5\0",
        11);
    for (const std::string &field : granted) {
        packet += field;
        packet += '\0';
    }
    return packet;
}

std::string data(uint16_t block, const std::vector<unsigned char> &image, size_t from, size_t count)
{
    std::string packet("\0\3", 2);
    packet += static_cast<char>(block >> 8);
    packet += static_cast<char>(block & 0xff);
    packet.append(reinterpret_cast<const char *>(image.data()) + from, count);
    return packet;
}

std::string device_page(const std::string &version)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
           "<html><body><table><tr><td>Software Version:</td><td><b>" +
           version + "</b></td></tr></table></body></html>";
}

// The probe with its listener started: the bound port and the waiting
// screen, as the device meets them.
class Listener {
public:
    Listener(const Hosts &hosts, unsigned size, std::vector<std::string> args = {},
             const std::string &clock_scale = "200", const std::string &clock_start = "")
        : hosts_(hosts)
    {
        std::vector<std::string> argv = {TFTP_PROBE, hosts.pc, std::to_string(size),
                                         "device=" + hosts.device};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::pair<std::string, std::string>> env = {{"NUV_CLOCK_SCALE", clock_scale}};
        if (!clock_start.empty())
            env.emplace_back("NUV_CLOCK_START", clock_start);
        program_ = std::make_unique<Program>(argv, env);
        Event box = program_->wait_msgbox();
        if (box.text.rfind("port=", 0) == 0)
            port_ = static_cast<uint16_t>(std::stoi(box.text.substr(5)));
        program_->press(box.handle, kOk);
    }

    Program &program() { return *program_; }
    uint16_t port() const { return port_; }
    const std::string &pc() const { return hosts_.pc; }
    const std::string &device() const { return hosts_.device; }

private:
    Hosts hosts_;
    std::unique_ptr<Program> program_;
    uint16_t port_ = 0;
};

// Waits for the next datagram; a test failure when none comes.
Datagram expect_datagram(udp_peer::Socket &socket, const std::string &what, int limit_ms = kReplyMs)
{
    Datagram got;
    EXPECT_TRUE(socket.receive(got, limit_ms)) << "no " << what;
    return got;
}

void expect_silence(udp_peer::Socket &socket, const std::string &after, int limit_ms = kSilenceMs)
{
    Datagram got;
    EXPECT_FALSE(socket.receive(got, limit_ms))
        << "unexpected datagram of " << got.bytes.size() << " bytes after " << after;
}

// The next datagram that is not a resend of `resent`; a test failure when
// none comes.
Datagram next_block_after(udp_peer::Socket &socket, uint16_t resent)
{
    Datagram got;
    while (socket.receive(got, kReplyMs))
        if (udp_peer::block_of(got.bytes) != resent)
            return got;
    ADD_FAILURE() << "no DATA after " << resent;
    return got;
}

// Every datagram that comes within `total_ms`.
std::vector<Datagram> gather(udp_peer::Socket &socket, int total_ms)
{
    std::vector<Datagram> all;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        Datagram got;
        if (left.count() <= 0 || !socket.receive(got, static_cast<int>(left.count())))
            return all;
        all.push_back(got);
    }
}

std::string progress(const driver::DumpControl &bar)
{
    return std::to_string(bar.range_low) + ".." + std::to_string(bar.range_high) +
           " pos=" + std::to_string(bar.position);
}

// The range event of the upload screen's bar that starts the flash wait:
// it comes once the upload has ended, and tells how far the bar got.
Event flash_wait_range(Program &p, long upload, driver::Limit limit = driver::kDefaultLimit)
{
    return p.wait_for(
        [&](const Event &e) {
            return e.kind == Event::Kind::range && e.handle == upload && e.range.high == 937;
        },
        "the flash wait's range", limit);
}

// ---- the transfer, packet by packet ----------------------------------------

struct TransferCase {
    const char *label;
    int host;
    unsigned size;
    std::string request;  // the read request, options and all
    std::string first;    // the OACK expected; empty: DATA 1 answers at once
    std::vector<unsigned> block_sizes;
};

void PrintTo(const TransferCase &c, std::ostream *out) { *out << c.label; }

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

// The whole transfer in lock step: the OACK (or, for a request without
// options, DATA 1 at once), each DATA block with its bytes, the title's
// count of acknowledged bytes and the bar, which is full only once the
// last block is acknowledged; then the flash wait, whose range event tells
// the upload was whole, and with no device answering afterwards, the
// failure box.
TEST_P(TransferTest, ServesEveryBlockInLockStep)
{
    const TransferCase &c = GetParam();
    Hosts hosts(c.host);
    Listener listener(hosts, c.size);
    ASSERT_EQ(listener.port(), 69);
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    ASSERT_TRUE(device.bound());
    std::vector<unsigned char> image = probe_image(c.size, "4.1.12(a)");

    Event waiting = p.wait_open(IDD_WAITING);
    device.send(hosts.pc, listener.port(), c.request);
    p.wait_close(waiting.handle);
    Event upload = p.wait_open(IDD_UPLOAD);
    // The device is answered before the upload screen is made: its answer
    // is in by the time the screen opens.
    Datagram first = expect_datagram(device, c.first.empty() ? "DATA 1" : "OACK", 0);
    EXPECT_EQ(first.from_port, listener.port()) << "the transfer runs on the listener's port";
    if (!c.first.empty()) {
        EXPECT_EQ(first.bytes, c.first);
        EXPECT_EQ(progress(p.dump(upload.handle).control(IDC_PROGRESS_BAR)),
                  "0.." + std::to_string(c.block_sizes.size() + 1) + " pos=0");
    }

    size_t offset = 0;
    unsigned acked = 0;
    for (size_t i = 0; i < c.block_sizes.size(); ++i) {
        uint16_t block = static_cast<uint16_t>(i + 1);
        Datagram got = first;
        if (i > 0 || !c.first.empty()) {
            device.send(hosts.pc, listener.port(), ack(block - 1));
            got = expect_datagram(device, "DATA " + std::to_string(block));
        }
        EXPECT_EQ(got.bytes, data(block, image, offset, c.block_sizes[i])) << "block " << block;
        // The title counts what was acknowledged, not what was sent.
        Dump screen = p.wait_dump(upload.handle, [&](const Dump &d) {
            return d.control(IDC_PROGRESS_BAR).position == block;
        });
        EXPECT_EQ(screen.caption, "Uploading Target Firmware to NUV@" + hosts.device + " " +
                                      std::to_string(acked) + "/" + std::to_string(c.size) +
                                      " Bytes");
        EXPECT_EQ(screen.control(IDC_PROGRESS_BAR).range_high,
                  static_cast<int>(c.block_sizes.size() + 1));
        offset += c.block_sizes[i];
        acked += c.block_sizes[i];
    }
    device.send(hosts.pc, listener.port(), ack(static_cast<uint16_t>(c.block_sizes.size())));
    expect_silence(device, "the last ACK");
    Event ended = flash_wait_range(p, upload.handle);
    EXPECT_EQ(ended.line, "range " + std::to_string(upload.handle) + " 1010 0..937 from=0.." +
                              std::to_string(c.block_sizes.size() + 1) +
                              " at=" + std::to_string(c.block_sizes.size() + 1));
    EXPECT_TRUE(ended.range.finished());
    Dump flashing = p.wait_dump(upload.handle,
                                [](const Dump &d) { return d.caption.rfind("Updating", 0) == 0; });
    EXPECT_EQ(flashing.caption, "Updating Target Firmware to NUV@" + hosts.device);
    EXPECT_EQ(flashing.control(IDC_PROGRESS_BAR).range_high, 937);
    // Nobody answers the re-queries: the person is told so.
    p.wait_close(upload.handle);
    Event box = p.wait_msgbox(driver::Limit(30000));
    EXPECT_EQ(box.caption, kFailureCaption);
    EXPECT_EQ(box.text, kNotVerified);
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(driver::Limit(30000)), 0);
}

std::string request_with(const std::vector<std::string> &options, const std::string &mode = "octet")
{
    return read_request(kName, mode, options);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Images, TransferTest,
    ::testing::Values(
        TransferCase{"thousand_bytes", 1, 1000, request_with({"tsize", "0", "timeout", "5"}), oack(1000),
                     {512, 488}},
        TransferCase{"two_full_blocks", 2, 1024, request_with({"tsize", "0", "timeout", "5"}), oack(1024),
                     {512, 512, 0}},
        TransferCase{"empty", 3, 0, request_with({"tsize", "0", "timeout", "5"}), oack(0), {0}},
        TransferCase{"one_short_block", 4, 130, request_with({"tsize", "0", "timeout", "5"}), oack(130),
                     {130}},
        // RFC 1350: no options, no OACK; DATA 1 answers the request.
        TransferCase{"no_options", 5, 1000, request_with({}), "", {512, 488}},
        TransferCase{"no_options_netascii", 6, 1024, request_with({}, "netascii"), "", {512, 512, 0}},
        TransferCase{"no_options_empty_image", 7, 0, request_with({}), "", {0}},
        // An option pair cut short by the datagram's end is no option.
        TransferCase{"option_cut_short", 8, 600, request_with({}) + "blksize" + '\0' + "10", "",
                     {512, 88}},
        // Options it does not know: the OACK as the device has it, nothing more.
        TransferCase{"unknown_options_only", 9, 1000, request_with({"multicast", "", "foo", "bar"}),
                     oack(1000), {512, 488}},
        TransferCase{"blksize_1024_granted", 10, 2500, request_with({"tsize", "0", "blksize", "1024"}),
                     oack(2500, {"blksize", "1024"}), {1024, 1024, 452}},
        TransferCase{"blksize_in_capitals", 11, 3000, request_with({"BlkSize", "1428", "TSIZE", "0"}),
                     oack(3000, {"blksize", "1428"}), {1428, 1428, 144}},
        // Larger blocks than an Ethernet frame carries whole are cut to it.
        TransferCase{"blksize_capped_at_1428", 17, 2856, request_with({"blksize", "65464"}),
                     oack(2856, {"blksize", "1428"}), {1428, 1428, 0}},
        TransferCase{"blksize_4096_capped", 18, 1500, request_with({"blksize", "4096", "tsize", "0"}),
                     oack(1500, {"blksize", "1428"}), {1428, 72}},
        TransferCase{"blksize_smaller_granted", 12, 700, request_with({"blksize", "256"}),
                     oack(700, {"blksize", "256"}), {256, 256, 188}},
        TransferCase{"blksize_not_a_number", 13, 1000, request_with({"blksize", "12x", "tsize", "0"}),
                     oack(1000), {512, 488}},
        TransferCase{"blksize_below_eight", 14, 1000, request_with({"blksize", "7"}), oack(1000),
                     {512, 488}},
        TransferCase{"first_of_repeated_blksize", 15, 1000,
                     request_with({"blksize", "300", "blksize", "100"}), oack(1000, {"blksize", "300"}),
                     {300, 300, 300, 100}}),
    [](const ::testing::TestParamInfo<TransferCase> &info) { return info.param.label; });
// clang-format on

// A block size so small that the image would need more than 65,535
// numbered blocks is not granted: the OACK leaves it out and the blocks
// stay 512 bytes, which a client that asked must then take (RFC 2347).
TEST(Negotiation, BlockSizeThatCannotNumberTheImageIsLeftOut)
{
    Hosts hosts(16);
    constexpr unsigned kSize = 600000;  // 75,001 blocks of 8 bytes
    Listener listener(hosts, kSize);
    udp_peer::Socket device(hosts.device);
    device.send(hosts.pc, listener.port(), request_with({"blksize", "8", "tsize", "0"}));
    EXPECT_EQ(expect_datagram(device, "OACK").bytes, oack(kSize));
    device.send(hosts.pc, listener.port(), ack(0));
    std::vector<unsigned char> image = probe_image(kSize, "4.1.12(a)");
    EXPECT_EQ(expect_datagram(device, "DATA 1").bytes, data(1, image, 0, 512));
}

// ---- windows of blocks (RFC 7440) ----------------------------------------------

// A transfer whose read request asked for a window: the OACK taken, the
// first window out. The image's block i (1-based) is `block_bytes(i)`.
struct Windowed {
    Hosts hosts;
    Listener listener;
    udp_peer::Socket device;
    std::vector<unsigned char> image;
    unsigned block_size;
    Event upload;

    Windowed(int n, unsigned size, const std::vector<std::string> &options,
             const std::string &expected_oack, unsigned block_size)
        : hosts(n), listener(hosts, size), device(hosts.device),
          image(probe_image(size, "4.1.12(a)")), block_size(block_size)
    {
        send(request_with(options));
        EXPECT_EQ(expect_datagram(device, "OACK").bytes, expected_oack);
        upload = listener.program().wait_open(IDD_UPLOAD);
    }
    void send(const std::string &bytes) { device.send(hosts.pc, listener.port(), bytes); }
    std::string block(uint16_t n) const
    {
        size_t from = static_cast<size_t>(n - 1) * block_size;
        size_t count = std::min<size_t>(block_size, image.size() - from);
        return data(n, image, from, count);
    }
    // The next `count` datagrams must be blocks first..first+count-1, in order.
    void expect_blocks(uint16_t first, int count, const std::string &after)
    {
        for (int i = 0; i < count; ++i) {
            uint16_t n = static_cast<uint16_t>(first + i);
            EXPECT_EQ(
                expect_datagram(device, "DATA " + std::to_string(n) + " after " + after).bytes,
                block(n))
                << "block " << n << " after " << after;
        }
    }
    std::string title(unsigned acked) const
    {
        return "Uploading Target Firmware to NUV@" + hosts.device + " " + std::to_string(acked) +
               "/" + std::to_string(image.size()) + " Bytes";
    }
};

// Ten blocks in windows of four: two whole windows, then a short one of
// two blocks, each window sent when the last block of the one before is
// acknowledged; the screen counts per window.
TEST(Window, WholeWindowsThenAShortLastOne)
{
    Windowed w(50, 9 * 512 + 392, {"windowsize", "4", "tsize", "0"},
               oack(9 * 512 + 392, {"windowsize", "4"}), 512);
    Program &p = w.listener.program();
    w.send(ack(0));
    w.expect_blocks(1, 4, "ACK 0");
    expect_silence(w.device, "the first window");
    w.send(ack(4));
    w.expect_blocks(5, 4, "ACK 4");
    Dump screen = p.wait_dump(w.upload.handle, [](const Dump &d) {
        return d.control(IDC_PROGRESS_BAR).position == 5;
    });
    EXPECT_EQ(screen.caption, w.title(4 * 512));
    EXPECT_EQ(screen.control(IDC_PROGRESS_BAR).range_high, 11);
    w.send(ack(8));
    w.expect_blocks(9, 2, "ACK 8");
    expect_silence(w.device, "the short last window");
    w.send(ack(10));
    Dump flashing = p.wait_dump(w.upload.handle,
                                [](const Dump &d) { return d.caption.rfind("Updating", 0) == 0; });
    EXPECT_EQ(flashing.control(IDC_PROGRESS_BAR).range_high, 937);
}

// A block lost in the middle of a window: the device acknowledges the
// last block it has in order, and the next window starts right after it.
TEST(Window, AnAckInsideTheWindowMovesItThere)
{
    Windowed w(51, 20 * 1428, {"blksize", "1428", "windowsize", "4"},
               oack(20 * 1428, {"blksize", "1428", "windowsize", "4"}), 1428);
    w.send(ack(0));
    w.expect_blocks(1, 4, "ACK 0");
    w.send(ack(2));  // block 3 lost
    w.expect_blocks(3, 4, "ACK 2");
    Dump screen = w.listener.program().wait_dump(w.upload.handle, [](const Dump &d) {
        return d.control(IDC_PROGRESS_BAR).position == 3;
    });
    EXPECT_EQ(screen.caption, w.title(2 * 1428));
}

// ACKs of blocks already acknowledged, repeated or late, move nothing and
// cause no resend; only a quiet cycle sends the whole window again, from
// its first block.
TEST(Window, StaleAndDuplicateAcksAreNoCauseToResend)
{
    Windowed w(52, 30 * 512, {"windowsize", "8"}, oack(30 * 512, {"windowsize", "8"}), 512);
    w.send(ack(0));
    w.expect_blocks(1, 8, "ACK 0");
    w.send(ack(8));
    w.expect_blocks(9, 8, "ACK 8");
    auto sent = std::chrono::steady_clock::now();
    w.send(ack(8));  // the previous window's ACK again
    w.send(ack(3));  // a late one from inside it
    w.send(ack(0));
    w.send(ack(17));  // beyond what was sent
    expect_silence(w.device, "stale ACKs");
    w.expect_blocks(9, 8, "a quiet cycle");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(90));
    w.send(ack(12));
    w.expect_blocks(13, 8, "ACK 12");
    w.send(ack(12));  // a duplicate of the ACK just taken
    expect_silence(w.device, "a duplicate ACK");
}

// The window asked is cut to 16 blocks; the last block of an image that
// fills its blocks exactly is empty and ends the last window.
TEST(Window, CappedAtSixteenBlocks)
{
    Windowed w(53, 17 * 1428, {"windowsize", "64", "blksize", "1428"},
               oack(17 * 1428, {"blksize", "1428", "windowsize", "16"}), 1428);
    w.send(ack(0));
    w.expect_blocks(1, 16, "ACK 0");
    expect_silence(w.device, "sixteen blocks");
    w.send(ack(16));
    w.expect_blocks(17, 2, "ACK 16");  // the last full block and the empty one
    w.send(ack(18));
    expect_silence(w.device, "the last ACK");
}

// ---- what the session ignores ------------------------------------------------

// A session with the OACK acknowledged and DATA 1 in flight.
struct InFlight {
    Hosts hosts;
    Listener listener;
    udp_peer::Socket device;
    Event upload;

    explicit InFlight(int n, unsigned size = 2000)
        : hosts(n), listener(hosts, size), device(hosts.device)
    {
        device.send(hosts.pc, listener.port(), read_request(kName));
        expect_datagram(device, "OACK");
        upload = listener.program().wait_open(IDD_UPLOAD);
        device.send(hosts.pc, listener.port(), ack(0));
        Datagram first = expect_datagram(device, "DATA 1");
        EXPECT_EQ(udp_peer::block_of(first.bytes), 1);
    }
    void send(const std::string &bytes) { device.send(hosts.pc, listener.port(), bytes); }
};

TEST(Session, ShortAcksAreNoAcknowledgement)
{
    InFlight s(10);
    // The buffer still holds DATA 1, whose block number sits where a short
    // ACK's would be.
    s.send(std::string("\0\4", 2));
    s.send(std::string("\0\4\0", 3));
    s.send(std::string("\0", 1));
    for (const Datagram &got : gather(s.device, 150))
        EXPECT_EQ(udp_peer::block_of(got.bytes), 1) << "after ACKs of 1 to 3 bytes";
    s.send(ack(1));
    EXPECT_EQ(udp_peer::block_of(next_block_after(s.device, 1).bytes), 2);
}

TEST(Session, RepeatedAckCausesNoResend)
{
    InFlight s(11);
    s.send(ack(1));
    expect_datagram(s.device, "DATA 2");
    auto sent = std::chrono::steady_clock::now();
    s.send(ack(1));
    s.send(ack(0));
    expect_silence(s.device, "a repeated ACK");
    // Only a quiet cycle of 100 idle polls brings block 2 again.
    Datagram resent = expect_datagram(s.device, "the resent DATA 2");
    EXPECT_EQ(udp_peer::block_of(resent.bytes), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(90));
}

TEST(Session, IgnoresStrangersAndNonAcks)
{
    InFlight s(12);
    udp_peer::Socket other_port(s.hosts.device);
    udp_peer::Socket other_host("127.0.40.99");
    other_port.send(s.hosts.pc, s.listener.port(), ack(1));
    other_host.send(s.hosts.pc, s.listener.port(), ack(1));
    s.send(std::string("\0\5\0\1disk full\0", 14));
    s.send(std::string("\0\3\0\1data", 8));
    s.send(read_request(kName));
    // Nothing moves the transfer on: at most DATA 1 again, after a quiet
    // cycle.
    for (const Datagram &got : gather(s.device, 150))
        EXPECT_EQ(udp_peer::block_of(got.bytes), 1) << "after strangers' ACKs and non-ACKs";
    expect_silence(other_port, "its ACK", 1);
    expect_silence(other_host, "its ACK", 1);
    s.send(ack(1));
    EXPECT_EQ(udp_peer::block_of(next_block_after(s.device, 1).bytes), 2);
}

// An upload that ends incomplete says so on its bar when the flash wait
// starts: the bar had not reached its end. The hardest case is an image
// whose last block is empty: every byte was acknowledged, the title reads
// 1024/1024, and only the empty block's ACK is missing.
TEST(Session, AnUploadWhoseLastBlockIsNeverAcknowledgedEndsShortOfItsBar)
{
    Hosts hosts(19);
    Listener listener(hosts, 1024);
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    device.send(hosts.pc, listener.port(), read_request(kName, "octet", {"tsize", "0"}));
    Event upload = p.wait_open(IDD_UPLOAD);
    EXPECT_EQ(expect_datagram(device, "OACK").bytes, oack(1024));
    for (uint16_t block = 0; block < 3; ++block) {
        device.send(hosts.pc, listener.port(), ack(block));
        expect_datagram(device, "DATA " + std::to_string(block + 1));
    }
    Dump screen = p.wait_dump(upload.handle, [](const Dump &d) {
        return d.control(IDC_PROGRESS_BAR).position == 3;
    });
    EXPECT_EQ(screen.caption,
              "Uploading Target Firmware to NUV@" + hosts.device + " 1024/1024 Bytes");
    Event ended = flash_wait_range(p, upload.handle, driver::Limit(30000));
    EXPECT_EQ(ended.range.from_high, 4);
    EXPECT_EQ(ended.range.at, 3);
    EXPECT_FALSE(ended.range.finished());
    Event box = p.wait_msgbox(driver::Limit(30000));
    EXPECT_EQ(box.text, "Upgrade Failed: Firmware Upload Incomplete");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Session, UnacknowledgedOackIsSentThirtyTimesThenFails)
{
    Hosts hosts(13);
    Listener listener(hosts, 1000);
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    device.send(hosts.pc, listener.port(), read_request(kName));
    int oacks = 0;
    Datagram got;
    while (device.receive(got, 2000)) {
        EXPECT_EQ(got.bytes, oack(1000));
        ++oacks;
    }
    EXPECT_EQ(oacks, 30);
    Event box = p.wait_msgbox(driver::Limit(30000));
    EXPECT_EQ(box.caption, kFailureCaption);
    EXPECT_EQ(box.text, "Upgrade Failed: Firmware Upload Incomplete");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Session, CancelEndsTheRun)
{
    InFlight s(14);
    Program &p = s.listener.program();
    p.click(s.upload.handle, kCancel);
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    EXPECT_EQ(box.caption, kFailureCaption);
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    s.send(ack(1));
    expect_silence(s.device, "Cancel");
}

// ---- strangers on the LAN -------------------------------------------------

// Sends `packet` from `address` to the listener's port at `per_second`
// datagrams a second, in bursts each millisecond, until stopped or
// `limit_s` has passed.
class Flood {
public:
    Flood(const std::string &address, const std::string &to, uint16_t port, std::string packet,
          int per_second, int limit_s = 60)
        : socket_(address), thread_([=, this] { run(to, port, packet, per_second, limit_s); })
    {}
    ~Flood() { stop(); }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long sent() const { return sent_; }

private:
    void run(const std::string &to, uint16_t port, const std::string &packet, int per_second,
             int limit_s)
    {
        using clock = std::chrono::steady_clock;
        auto start = clock::now(), next = start;
        int burst = std::max(1, per_second / 1000);
        while (!stop_ && clock::now() - start < std::chrono::seconds(limit_s)) {
            for (int i = 0; i < burst; ++i)
                socket_.send(to, port, packet);
            sent_ += burst;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    }

    udp_peer::Socket socket_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

constexpr int kFloodPerSecond = 20000;

// The device's side in lock step, as a device with a slow processor plays
// it: every DATA takes it `ack_delay_ms` before its ACK goes out, a resent
// one too, so resends that come too soon pile up in front of the next
// block. The count of distinct blocks received whole and in order.
int fetch_slowly(udp_peer::Socket &device, const Listener &listener,
                 const std::vector<unsigned char> &image, int ack_delay_ms)
{
    device.send(listener.pc(), listener.port(), read_request(kName, "octet", {}));
    size_t offset = 0;
    int blocks = 0;
    for (;;) {
        Datagram got;
        if (!device.receive(got, kReplyMs))
            return blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(ack_delay_ms));
        uint16_t block = udp_peer::block_of(got.bytes);
        bool last = false;
        if (block == blocks + 1) {
            size_t count = std::min<size_t>(512, image.size() - offset);
            if (got.bytes != data(block, image, offset, count))
                return blocks;
            offset += count;
            ++blocks;
            last = count < 512;
        }
        device.send(listener.pc(), listener.port(), ack(block));
        if (last)
            return blocks;
    }
}

struct FloodCase {
    const char *label;
    int host;
    int ack_delay_ms;
    unsigned size;
};

void PrintTo(const FloodCase &c, std::ostream *out) { *out << c.label; }

class FloodTest : public ::testing::TestWithParam<FloodCase> {};

// Junk from another host, as fast as a LAN carries it, while a device
// takes its time over each ACK: the junk ends no quiet cycle (nor keeps
// one from ending), so the device gets the image whole. The program's
// clock runs at its real speed: a quiet cycle is 100 ms on it.
TEST_P(FloodTest, StrangersJunkDoesNotStopADelivery)
{
    const FloodCase &c = GetParam();
    Hosts hosts(c.host);
    Listener listener(hosts, c.size, {}, "1");
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    std::vector<unsigned char> image = probe_image(c.size, "4.1.12(a)");
    Event waiting = p.wait_open(IDD_WAITING);
    // The most harmful junk: the ACK the device would send next.
    Flood flood("127.0.41." + std::to_string(c.host), hosts.pc, listener.port(), ack(1),
                kFloodPerSecond);
    int blocks = fetch_slowly(device, listener, image, c.ack_delay_ms);
    EXPECT_EQ(blocks, static_cast<int>(c.size / 512 + 1)) << "blocks received whole, in order";
    Event upload = p.wait_open(IDD_UPLOAD);
    Dump flashing = p.wait_dump(upload.handle,
                                [](const Dump &d) { return d.caption.rfind("Updating", 0) == 0; });
    EXPECT_EQ(flashing.caption, "Updating Target Firmware to NUV@" + hosts.device);
    flood.stop();
    EXPECT_GT(flood.sent(), 0);
    EXPECT_FALSE(p.queued([](const Event &e) { return e.kind == Event::Kind::msgbox; }))
        << "no failure box";
    (void)waiting;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Devices, FloodTest,
    ::testing::Values(
        FloodCase{"acks_after_20_ms", 60, 20, 150 * 512 + 100},
        FloodCase{"acks_after_100_ms", 61, 100, 40 * 512 + 100}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.label); });
// clang-format on

// Cancel under a flood of junk, on the waiting screen (requests for other
// names) and on the upload screen (ACKs from another host): the screen is
// still answered at once.
TEST(Strangers, CancelIsAnsweredUnderAFlood)
{
    struct Case {
        const char *label;
        int host;
        bool uploading;
    };
    constexpr Case kCases[] = {{"waiting", 62, false}, {"uploading", 63, true}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.label);
        Hosts hosts(c.host);
        Listener listener(hosts, 200 * 512, {}, "1");
        Program &p = listener.program();
        udp_peer::Socket device(hosts.device);
        Event screen = p.wait_open(IDD_WAITING);
        if (c.uploading) {
            device.send(hosts.pc, listener.port(), read_request(kName, "octet", {}));
            expect_datagram(device, "DATA 1");
            screen = p.wait_open(IDD_UPLOAD);
        }
        Flood flood("127.0.41." + std::to_string(c.host), hosts.pc, listener.port(),
                    c.uploading ? ack(1) : read_request("/nuv0.bi1"), kFloodPerSecond);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto clicked = std::chrono::steady_clock::now();
        p.click(screen.handle, kCancel);
        Event box = p.wait_msgbox();
        auto answered = std::chrono::steady_clock::now() - clicked;
        EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
        EXPECT_LT(answered, std::chrono::milliseconds(100));
        std::printf("[ %s ] Cancel answered in %lld ms under %d junk datagrams/s\n", c.label,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()),
                    kFloodPerSecond);
        flood.stop();
        p.press(box.handle, kOk);
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

// ---- the listener ----------------------------------------------------------

TEST(Listener, ShowsTheWaitingScreenAndItsIdleProgress)
{
    Hosts hosts(20);
    Listener listener(hosts, 1000);
    Program &p = listener.program();
    Event waiting = p.wait_open(IDD_WAITING);
    Dump first = p.dump(waiting.handle);
    EXPECT_EQ(first.caption, "Waiting For Firmware Download Request From NUV");
    EXPECT_EQ(first.control(IDC_WAITING_TEXT).text, kWaitingExplanation);
    EXPECT_EQ(first.control(IDC_PROGRESS_BAR).range_high, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(p.dump(waiting.handle).control(IDC_PROGRESS_BAR).position,
              first.control(IDC_PROGRESS_BAR).position)
        << "the bar moves while the listener waits";
    p.click(waiting.handle, kCancel);
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Listener, TurnsAwayEverythingButTheAgreedRequest)
{
    Hosts hosts(21);
    Listener listener(hosts, 1000);
    udp_peer::Socket device(hosts.device);
    const std::vector<std::pair<const char *, std::string>> turned_away = {
        {"other letter case", read_request("/NUV1A2B.BI1")},
        {"no leading slash", read_request("nuv1a2b.bi1")},
        {"a longer name", read_request("/nuv1a2b.bi10")},
        {"a shorter name", read_request("/nuv1a2b.bi")},
        {"no zero byte", std::string("\0\1/nuv1a2b.bi1", 14)},
        {"the name cut short", std::string("\0\1/nuv1a", 8)},
        {"opcode only", std::string("\0\1", 2)},
        {"a write request", std::string("\0\2/nuv1a2b.bi1\0octet\0", 21)},
        {"data", std::string("\0\3\0\1abc", 7)},
        {"an ACK", ack(0)},
        {"an error", std::string("\0\5\0\1x\0", 6)},
        {"opcode 0", std::string("\0\0/nuv1a2b.bi1\0octet\0", 21)},
        {"an OACK", std::string("\0\6tsize\0"
                                "1\0",
                                10)},
        {"opcode 300", std::string("\1\54/nuv1a2b.bi1\0octet\0", 21)},
        {"one byte", std::string("\1", 1)},
        {"nothing", std::string()},
    };
    for (const auto &[label, packet] : turned_away) {
        device.send(hosts.pc, listener.port(), packet);
        expect_silence(device, label, 20);
    }
    EXPECT_FALSE(
        listener.program().queued([](const Event &e) { return e.template_id == IDD_UPLOAD; }));
    // Any mode, any options: only the name counts.
    device.send(hosts.pc, listener.port(), read_request(kName, "netascii", {"blksize", "1428"}));
    EXPECT_EQ(expect_datagram(device, "OACK").bytes, oack(1000, {"blksize", "1428"}));
    listener.program().wait_open(IDD_UPLOAD);
}

TEST(Listener, TakesTheNextPortWhen69IsTaken)
{
    Hosts hosts(22);
    udp_peer::Socket taken(hosts.pc, 69);
    ASSERT_TRUE(taken.bound());
    Listener listener(hosts, 1000);
    EXPECT_EQ(listener.port(), 70);
    udp_peer::Socket device(hosts.device);
    device.send(hosts.pc, 70, read_request(kName));
    EXPECT_EQ(expect_datagram(device, "OACK").from_port, 70);
}

TEST(Listener, FailsWhenEveryPortIsTaken)
{
    Hosts hosts(23);
    std::vector<std::unique_ptr<udp_peer::Socket>> taken;
    for (uint16_t port = 69; port <= 168; ++port) {
        taken.push_back(std::make_unique<udp_peer::Socket>(hosts.pc, port));
        ASSERT_TRUE(taken.back()->bound()) << port;
    }
    Program p({TFTP_PROBE, hosts.pc, "1000"});
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.caption, kFailureCaption);
    EXPECT_EQ(box.text, "Upgrade Failed: Can't bind TFTP listener socket");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

// ---- completion ----------------------------------------------------------------

// Serves the whole image to `device` and checks it arrived intact.
void fetch_all(udp_peer::Socket &device, const Listener &listener, const std::string &name,
               const std::vector<unsigned char> &image,
               const std::function<void(uint16_t block)> &on_block = nullptr)
{
    device.send(listener.pc(), listener.port(), read_request(name));
    Datagram got = expect_datagram(device, "OACK");
    ASSERT_EQ(got.bytes, oack(static_cast<unsigned>(image.size())));
    std::string received;
    for (uint16_t block = 0;; ++block) {
        device.send(listener.pc(), listener.port(), ack(block));
        ASSERT_TRUE(device.receive(got, kReplyMs)) << "DATA " << block + 1;
        ASSERT_EQ(udp_peer::block_of(got.bytes), block + 1);
        received += got.bytes.substr(4);
        if (on_block)
            on_block(static_cast<uint16_t>(block + 1));
        if (got.bytes.size() < 516) {
            device.send(listener.pc(), listener.port(), ack(block + 1));
            break;
        }
    }
    EXPECT_EQ(received, std::string(image.begin(), image.end()));
}

struct VersionCase {
    const char *label;
    int host;
    int phone;
    const char *reported;
    const char *expected_box;  // null: the success screen
};

class CompletionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompletionTest, ChecksTheReportedVersion)
{
    const VersionCase &c = GetParam();
    Hosts hosts(c.host);
    http_peer::Peer page(hosts.device, 80, http_peer::always(device_page(c.reported)));
    ASSERT_TRUE(page.listening());
    Listener listener(hosts, 3000, {"phone=" + std::to_string(c.phone)});
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    fetch_all(device, listener, kName, probe_image(3000, "4.1.12(a)"));
    if (c.expected_box != nullptr) {
        Event box = p.wait_msgbox(driver::Limit(30000));
        EXPECT_EQ(box.text, c.expected_box);
        EXPECT_EQ(box.caption, kFailureCaption);
        p.press(box.handle, kOk);
    } else {
        Event success = p.wait_open(IDD_SUCCESS, driver::Limit(30000));
        Dump screen = p.dump(success.handle);
        EXPECT_EQ(screen.caption, "NUV@" + hosts.device + " Upgrade Successful!");
        EXPECT_EQ(screen.control(IDC_SOFTWARE_VERSION).text, c.reported);
        EXPECT_EQ(screen.control(IDC_SUCCESS_TEXT).text,
                  "Your NUV has been successfully\r\nupgraded to the version shown\r\nbelow.");
        p.click(success.handle, kOk);
    }
    EXPECT_EQ(p.wait_exit(), 0);
    // The re-query went to the device that fetched the image, from the PC.
    ASSERT_EQ(page.connections().size(), 1u);
    EXPECT_EQ(page.connections()[0].peer_address, hosts.pc);
    EXPECT_NE(page.requests()[0].find("GET /admin/advanced HTTP/1.1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CompletionTest,
    ::testing::Values(VersionCase{"adapter_served_version", 30, 0, "4.1.12(a)", nullptr},
                      VersionCase{"adapter_other_version", 31, 0, "4.1.11(a)",
                                  "Upgrade Failed: Version not matching"},
                      VersionCase{"adapter_other_case", 32, 0, "4.1.12(A)",
                                  "Upgrade Failed: Version not matching"},
                      VersionCase{"phone_any_version", 33, 1, "9.9.9", nullptr}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return info.param.label; });

// ---- the re-queries after the flash wait ---------------------------------------

// A device page that refuses (closes without a word) its first `silent`
// requests and then answers; when each request came.
class SlowPage {
public:
    SlowPage(const std::string &address, int silent)
        : peer_(address, 80, [this, silent](const std::string &, int index) {
              std::lock_guard<std::mutex> hold(lock_);
              times_.push_back(std::chrono::steady_clock::now());
              return index < silent ? std::string() : device_page("4.1.12(a)");
          })
    {}
    bool listening() const { return peer_.listening(); }
    std::vector<std::chrono::steady_clock::time_point> times()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return times_;
    }

private:
    std::mutex lock_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    http_peer::Peer peer_;
};

struct RequeryCase {
    const char *label;
    int host;
    int silent;       // requests the device leaves unanswered
    bool succeeds;    // the success screen, else the failure box
    int connections;  // requests it sees in all
};

void PrintTo(const RequeryCase &c, std::ostream *out) { *out << c.label; }

class RequeryTest : public ::testing::TestWithParam<RequeryCase> {};

// The clock runs 20 times faster, so the 3 s between the starts of two
// attempts take 150 ms: an attempt refused at once is followed by a pause
// that makes it up, and a device that answers late is still met.
TEST_P(RequeryTest, AttemptsAreSpreadAndTheEndIsToldEitherWay)
{
    const RequeryCase &c = GetParam();
    Hosts hosts(c.host);
    SlowPage page(hosts.device, c.silent);
    ASSERT_TRUE(page.listening());
    Listener listener(hosts, 700, {"phone=0"}, "20");
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    fetch_all(device, listener, kName, probe_image(700, "4.1.12(a)"));
    if (c.succeeds) {
        Event success = p.wait_open(IDD_SUCCESS, driver::Limit(30000));
        p.click(success.handle, kOk);
    } else {
        Event box = p.wait_msgbox(driver::Limit(30000));
        EXPECT_EQ(box.caption, kFailureCaption);
        EXPECT_EQ(box.text, kNotVerified);
        p.press(box.handle, kOk);
    }
    EXPECT_EQ(p.wait_exit(), 0);
    std::vector<std::chrono::steady_clock::time_point> times = page.times();
    ASSERT_EQ(static_cast<int>(times.size()), c.connections);
    // The pause counts from when the program began an attempt; one that a
    // busy machine brought here late shortens the gap after it (by 55 ms
    // under the address sanitizer with two tests to a core). So a gap is
    // held to half the 150 ms, and the run to the sum of its gaps, less
    // 75 ms once; back to back, they would take about 1 ms each.
    using std::chrono::milliseconds;
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], milliseconds(75))
            << "between attempts " << i << " and " << i + 1;
    if (times.size() > 1) {
        EXPECT_GE(times.back() - times.front(),
                  milliseconds(150 * static_cast<long>(times.size() - 1) - 75));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RequeryTest,
    ::testing::Values(RequeryCase{"back_at_the_first_attempt", 42, 0, true, 1},
                      RequeryCase{"back_at_the_fourth_attempt", 43, 3, true, 4},
                      RequeryCase{"back_at_the_tenth_attempt", 44, 9, true, 10},
                      RequeryCase{"never_back", 45, 10, false, 10}),
    [](const ::testing::TestParamInfo<RequeryCase> &info) { return info.param.label; });

// Cancel is answered between the attempts as during them: the connecting
// screen stays up through the pause.
TEST(Requery, CancelBetweenAttemptsEndsTheRun)
{
    Hosts hosts(46);
    SlowPage page(hosts.device, 10);
    Listener listener(hosts, 700, {"phone=0"}, "10");
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    fetch_all(device, listener, kName, probe_image(700, "4.1.12(a)"));
    // Each connecting screen that opens after the first refusal is asked
    // to cancel, until a box answers; one that closed before the click came
    // just lets the next take it.
    while (page.times().empty() && p.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Event box;
    for (int screens = 0; screens < 40; ++screens) {
        Event e = p.wait_for(
            [](const Event &e) {
                return e.kind == Event::Kind::msgbox ||
                       (e.kind == Event::Kind::open && e.template_id == 105);
            },
            "a connecting screen or a box", driver::Limit(10000));
        if (e.kind != Event::Kind::open) {
            box = e;
            break;
        }
        p.click(e.handle, kCancel);
    }
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_LT(page.times().size(), 10u) << "the attempts stopped at the Cancel";
}

TEST(Completion, FlashWaitLastsItsTicksAcrossTheCounterWrap)
{
    // The counter starts at the flash wait's first reading, 10,000 ms before
    // its wrap; 20 times faster, the wait of 937 ticks of 32 ms lasts 1.5 s
    // and meets the wrap a third of the way through.
    Hosts hosts(40);
    http_peer::Peer page(hosts.device, 80, http_peer::always(device_page("4.1.12(a)")));
    Listener listener(hosts, 600, {}, "20", "4294957296");
    Program &p = listener.program();
    udp_peer::Socket device(hosts.device);
    device.send(hosts.pc, listener.port(), read_request(kName));
    expect_datagram(device, "OACK");
    device.send(hosts.pc, listener.port(), ack(0));
    expect_datagram(device, "DATA 1");
    device.send(hosts.pc, listener.port(), ack(1));
    expect_datagram(device, "DATA 2");
    auto last_ack = std::chrono::steady_clock::now();
    device.send(hosts.pc, listener.port(), ack(2));
    Event success = p.wait_open(IDD_SUCCESS);
    auto waited = std::chrono::steady_clock::now() - last_ack;
    EXPECT_GE(waited, std::chrono::milliseconds(1450));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    p.click(success.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Completion, TransitionImageFirstThenTheTarget)
{
    Hosts hosts(41);
    std::mutex version_lock;
    std::string version = "2.0.9(t)";
    http_peer::Peer page(hosts.device, 80, [&](const std::string &, int) {
        std::lock_guard<std::mutex> hold(version_lock);
        return device_page(version);
    });
    Listener listener(hosts, 1500,
                      {"mode=0", "transition=700", "name=/nuv5.bi0", "second=/nuv6.bi1"});
    Program &p = listener.program();
    Event first_wait = p.wait_open(IDD_WAITING);
    udp_peer::Socket device(hosts.device);
    std::string title;
    const std::string expected =
        "Uploading Transition Firmware to NUV@" + hosts.device + " 0/700 Bytes";
    fetch_all(device, listener, "/nuv5.bi0", probe_image(700, "2.0.9(t)"), [&](uint16_t block) {
        // DATA 1 goes out before the screen shows it.
        if (block == 1)
            title = p.wait_dump(p.wait_open(IDD_UPLOAD).handle, [&](const Dump &d) {
                         return d.caption == expected;
                     }).caption;
    });
    EXPECT_EQ(title, expected);
    // After the transition image and a matching version: no screen, the
    // waiting screen again, with its explanation and its bar at 0.
    Event second_wait = p.wait_open(IDD_WAITING, driver::Limit(30000));
    EXPECT_NE(second_wait.handle, first_wait.handle);
    Dump again = p.dump(second_wait.handle);
    EXPECT_EQ(again.control(IDC_WAITING_TEXT).text, kWaitingExplanation);
    EXPECT_EQ(again.control(IDC_PROGRESS_BAR).range_high, 1000);
    EXPECT_LT(again.control(IDC_PROGRESS_BAR).position, 900);
    Event agreed = p.wait_msgbox();
    EXPECT_EQ(agreed.text, "second name agreed");
    p.press(agreed.handle, kOk);
    {
        std::lock_guard<std::mutex> hold(version_lock);
        version = "4.1.12(a)";
    }
    // The old name is no longer agreed.
    device.send(hosts.pc, listener.port(), read_request("/nuv5.bi0"));
    expect_silence(device, "a request for the transition's name");
    fetch_all(device, listener, "/nuv6.bi1", probe_image(1500, "4.1.12(a)"));
    Event success = p.wait_open(IDD_SUCCESS, driver::Limit(30000));
    EXPECT_EQ(p.dump(success.handle).control(IDC_SOFTWARE_VERSION).text, "4.1.12(a)");
    p.click(success.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(page.connections().size(), 2u);
}

}  // namespace
