// tests/fuzz/fuzz_tftp_session.cpp: the transfer session's state machine run
// over a sequence of datagrams and idle polls split from the fuzz input,
// the way serve_image drives it, for any negotiated block size and window,
// with the invariants of the transfer checked after every step. A clock
// of the harness's own stands for the millisecond counter: an idle poll
// that ends with nothing lasts a millisecond, and a stranger's datagram
// arrives within one.
#include <cstdint>
#include <cstring>
#include <memory>

#include "tftp/datagram.h"
#include "tftp/options.h"
#include "tftp/packets.h"
#include "tftp/session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kPeerAddress = 0x7f005a01;
constexpr uint16_t kPeerPort = 40000;
// The most blocks the build lets an image have, and the largest image
// whose bytes the harness holds in memory so that a sanitizer watches
// every read of a block.
constexpr uint32_t kMaxServableSize = 65535u * 512u - 1u;
constexpr uint32_t kMaxHeldSize = 65536;
// Work per input stays bounded whatever the input asks for.
constexpr long kMaxSteps = 400000;

struct Run {
    TftpSession session;
    QuietTime quiet;
    std::unique_ptr<uint8_t[]> image;  // null for an image too big to hold
    uint32_t clock;                    // milliseconds; starts anywhere, wraps
    uint32_t cycle_start;              // where the current quiet cycle began
    int cycle_polls;                   // idle polls counted in it
    bool cycle_had_stranger;
    int cycles_since_ack;  // quiet cycles ended since the last matching ACK
    long steps;
    bool complete;
    bool failed;
};

// What send_data_block copies: one block of the window, which must lie
// inside the image, behind its opcode and block number in the packet
// buffer.
void send_block(Run *run, uint32_t block)
{
    TftpSession &s = run->session;
    uint32_t offset = block_offset(&s, block);
    int32_t length = block_length(&s, block);
    FUZZ_CHECK(block >= 1 && block <= s.block_count);
    FUZZ_CHECK(length >= 0 && length <= s.grant.block_size && length <= kTftpLargestBlock);
    FUZZ_CHECK(offset + static_cast<uint32_t>(length) <= s.image_size);
    FUZZ_CHECK(offset == (block - 1) * static_cast<uint32_t>(s.grant.block_size));
    // Every block but the last is full; the last is shorter than a block.
    if (block < s.block_count)
        FUZZ_CHECK(length == s.grant.block_size);
    else
        FUZZ_CHECK(offset + static_cast<uint32_t>(length) == s.image_size &&
                   length < s.grant.block_size);
    store_be16(s.packet_buffer, kTftpData);
    store_be16(s.packet_buffer + 2, static_cast<uint16_t>(block));
    if (run->image && length > 0)
        std::memcpy(s.packet_buffer + 4, run->image.get() + offset, static_cast<size_t>(length));
}

// The window in flight: from the first block awaiting its ACK, at most
// the granted number of blocks, never past the last.
void send_window(Run *run)
{
    const TftpSession &s = run->session;
    FUZZ_CHECK(s.current_block >= 1 && s.current_block <= s.last_sent);
    FUZZ_CHECK(s.last_sent <= s.block_count);
    FUZZ_CHECK(s.last_sent - s.current_block < s.grant.window_size);
    FUZZ_CHECK(s.last_sent == s.block_count ||
               s.last_sent - s.current_block + 1 == s.grant.window_size);
    FUZZ_CHECK(s.in_flight_size == block_length(&s, s.current_block));
    for (uint32_t block = s.current_block; block <= s.last_sent; ++block)
        send_block(run, block);
}

void check_counters(const Run &run)
{
    const TftpSession &s = run.session;
    if (run.failed) {
        FUZZ_CHECK(run.quiet.quiet_cycles == kTftpQuietCyclesToFail);
    } else {
        FUZZ_CHECK(run.quiet.polls >= 0 && run.quiet.polls < kTftpPollsPerCycle);
        FUZZ_CHECK(run.quiet.quiet_cycles >= 0 && run.quiet.quiet_cycles < kTftpQuietCyclesToFail);
    }
    FUZZ_CHECK(s.bytes_acked >= 0 && static_cast<uint32_t>(s.bytes_acked) <= s.image_size);
    if (run.complete) {
        FUZZ_CHECK(s.current_block == s.block_count + 1);
        FUZZ_CHECK(static_cast<uint32_t>(s.bytes_acked) == s.image_size);
        return;
    }
    // Acknowledged bytes are those of the blocks before the first in flight.
    FUZZ_CHECK(s.current_block <= s.block_count);
    if (s.current_block == 0)
        FUZZ_CHECK(s.bytes_acked == 0 && s.last_sent == 0 && s.grant.send_oack);
    else
        FUZZ_CHECK(static_cast<uint32_t>(s.bytes_acked) == block_offset(&s, s.current_block));
}

// A quiet cycle never ends sooner than its polls' 1 ms each, and one that
// strangers came into ends by the time its polls take in practice, give or
// take the millisecond that the first stranger's wait may have lost.
constexpr uint32_t kQuietCycleMs = kTftpPollsPerCycle;
constexpr uint32_t kLongestClockedCycleMs =
    (kTftpPollsPerCycle * kTftpPollMicroseconds + 999) / 1000 + 1;

void start_cycle(Run *run)
{
    run->cycle_start = run->clock;
    run->cycle_polls = 0;
    run->cycle_had_stranger = false;
}

// A quiet cycle has ended: never before its time on the clock has passed,
// whatever came; the thirtieth in a row since the last ACK gives up.
void end_cycle(Run *run, IdleVerdict verdict)
{
    FUZZ_CHECK(run->clock - run->cycle_start >= kQuietCycleMs);
    run->cycles_since_ack++;
    start_cycle(run);
    if (verdict == IdleVerdict::give_up) {
        FUZZ_CHECK(run->cycles_since_ack == kTftpQuietCyclesToFail);
        run->failed = true;
        return;
    }
    FUZZ_CHECK(run->cycles_since_ack < kTftpQuietCyclesToFail);
    if (run->session.current_block > 0)
        send_window(run);
}

void idle_poll(Run *run)
{
    run->clock += 1;
    run->cycle_polls++;
    IdleVerdict verdict = count_idle_poll(&run->quiet);
    FUZZ_CHECK(run->cycle_polls <= kTftpPollsPerCycle);
    // Without strangers a cycle is exactly its polls.
    if (!run->cycle_had_stranger)
        FUZZ_CHECK((verdict != IdleVerdict::keep_waiting) ==
                   (run->cycle_polls == kTftpPollsPerCycle));
    if (verdict != IdleVerdict::keep_waiting)
        end_cycle(run, verdict);
}

// A stranger's datagram `late` ms (0 or 1) into a wait: it counts no poll,
// and once the cycle's time has passed it ends the cycle.
void stranger(Run *run, uint32_t late)
{
    run->clock += late;
    run->cycle_had_stranger = true;
    IdleVerdict verdict = count_stranger(&run->quiet, run->clock);
    if (run->clock - run->cycle_start > kLongestClockedCycleMs)
        FUZZ_CHECK(verdict != IdleVerdict::keep_waiting);
    if (verdict != IdleVerdict::keep_waiting)
        end_cycle(run, verdict);
}

// One datagram of `length` bytes from the given source, received into the
// session's packet buffer as the receive puts it there.
void receive(Run *run, const uint8_t *bytes, size_t length, uint32_t address, uint16_t port)
{
    TftpSession &s = run->session;
    bool from_peer = address == kPeerAddress && port == kPeerPort;
    if (length == 0 || length > static_cast<size_t>(kTftpReceiveCapacity)) {
        // Nothing to look at, or refused by the receive: an idle poll when
        // the device sent it.
        if (from_peer)
            idle_poll(run);
        else
            stranger(run, length & 1);
        return;
    }
    // The verdict on exactly the bytes that came (a sanitizer sees any read
    // past them) must be the one on the buffer, whose tail still holds the
    // packet sent last.
    std::unique_ptr<char[]> exact(new char[length]);
    std::memcpy(exact.get(), bytes, length);
    SessionDatagram verdict =
        classify_session_datagram(&s, exact.get(), static_cast<int>(length), address, port);
    std::memcpy(s.packet_buffer, bytes, length);
    FUZZ_CHECK(classify_session_datagram(&s, s.packet_buffer, static_cast<int>(length), address,
                                         port) == verdict);
    FUZZ_CHECK((verdict == SessionDatagram::stranger) == !from_peer);
    if (verdict == SessionDatagram::stranger) {
        stranger(run, length & 1);
        return;
    }
    if (verdict == SessionDatagram::stale_ack)
        return;  // dropped at once, no poll counted
    if (verdict != SessionDatagram::acknowledged) {
        idle_poll(run);
        return;
    }
    uint32_t block = load_be16(exact.get() + 2);
    FUZZ_CHECK(length >= 4 && load_be16(exact.get()) == kTftpAck);
    FUZZ_CHECK(block >= s.current_block && block <= s.last_sent);
    bool last = take_acknowledgement(&s, block, &run->quiet);
    run->cycles_since_ack = 0;
    start_cycle(run);
    FUZZ_CHECK(s.current_block == block + 1);
    // Complete exactly on the ACK of the last block.
    FUZZ_CHECK(last == (block == s.block_count));
    if (last) {
        run->complete = true;
        return;
    }
    send_window(run);
}

void ack_block(Run *run, uint16_t block, const uint8_t *tail, size_t tail_length)
{
    uint8_t packet[4 + 8];
    packet[0] = 0;
    packet[1] = kTftpAck;
    packet[2] = static_cast<uint8_t>(block >> 8);
    packet[3] = static_cast<uint8_t>(block & 0xff);
    if (tail_length > 8)
        tail_length = 8;
    if (tail_length > 0)
        std::memcpy(packet + 4, tail, tail_length);
    receive(run, packet, 4 + tail_length, kPeerAddress, kPeerPort);
}

// The read request's options from the first input byte: bit 1 set means
// none at all; bits 2 to 4 pick an asked block size, bits 5 to 7 a window.
TftpRequestOptions request_options(uint8_t first)
{
    constexpr uint32_t kBlksizes[8] = {0, 8, 100, 511, 512, 513, 1024, 65464};
    constexpr uint32_t kWindows[8] = {0, 1, 2, 3, 5, 8, 16, 65535};
    TftpRequestOptions options{};
    options.any = (first & 2) == 0;
    if (!options.any)
        return options;
    uint32_t blksize = kBlksizes[(first >> 2) & 7], window = kWindows[(first >> 5) & 7];
    options.blksize_asked = blksize != 0;
    options.blksize = blksize;
    options.windowsize_asked = window != 0;
    options.windowsize = window;
    return options;
}

// What is granted never exceeds what was asked or what the server serves,
// and the image always fits in numbered blocks; the OACK says exactly it.
void check_grant(const TftpRequestOptions &options, const TftpGrant &grant, uint32_t image_size)
{
    FUZZ_CHECK(grant.send_oack == options.any);
    FUZZ_CHECK(grant.block_size >= 8 && grant.block_size <= kTftpLargestBlock);
    FUZZ_CHECK(grant.window_size >= 1 && grant.window_size <= kTftpLargestWindow);
    FUZZ_CHECK(image_size / static_cast<uint32_t>(grant.block_size) + 1 <= kTftpMostBlocks);
    if (grant.blksize_granted)
        FUZZ_CHECK(options.blksize_asked &&
                   static_cast<uint32_t>(grant.block_size) <= options.blksize);
    else
        FUZZ_CHECK(grant.block_size == kTftpBlockSize);
    if (grant.windowsize_granted)
        FUZZ_CHECK(options.windowsize_asked && grant.window_size <= options.windowsize);
    else
        FUZZ_CHECK(grant.window_size == 1);
    char oack[kTftpPacketCapacity];
    int length = build_oack(oack, sizeof oack, image_size, grant);
    FUZZ_CHECK(length > 2 && load_be16(oack) == kTftpOack && oack[length - 1] == '\0');
    char expected[160];
    int at = 2;
    at += std::snprintf(expected + at, sizeof expected - at, "tsize%c%u%ctimeout%c5%c", 0,
                        static_cast<unsigned>(image_size), 0, 0, 0);
    if (grant.blksize_granted)
        at += std::snprintf(expected + at, sizeof expected - at, "blksize%c%d%c", 0,
                            static_cast<int>(grant.block_size), 0);
    if (grant.windowsize_granted)
        at += std::snprintf(expected + at, sizeof expected - at, "windowsize%c%u%c", 0,
                            static_cast<unsigned>(grant.window_size), 0);
    FUZZ_CHECK(length == at &&
               std::memcmp(oack + 2, expected + 2, static_cast<size_t>(at - 2)) == 0);
}

bool running(const Run &run) { return !run.complete && !run.failed && run.steps < kMaxSteps; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    static Run run;  // large; one input at a time
    run.session = TftpSession{};
    run.quiet = QuietTime{};
    run.image.reset();
    run.cycles_since_ack = 0;
    run.steps = 0;
    run.complete = false;
    run.failed = false;

    // The image: a small one held in memory, or any servable size. The
    // first byte's other bits make the read request's options.
    uint8_t first = take_byte(&in);
    uint32_t image_size;
    if ((first & 1) == 0) {
        image_size = take_be16(&in) % (kMaxHeldSize + 1);
        run.image.reset(new uint8_t[image_size > 0 ? image_size : 1]);
        std::memset(run.image.get(), 0xa5, image_size > 0 ? image_size : 1);
    } else {
        image_size = (static_cast<uint32_t>(take_byte(&in)) << 16) | take_be16(&in);
        image_size = image_size * 2 % (kMaxServableSize + 1);
    }
    // Anywhere on the counter, near its wrap too.
    run.clock = take_be16(&in) * 0x10001u;
    start_cycle(&run);
    TftpSession &s = run.session;
    s.peer_address = kPeerAddress;
    s.peer_port = kPeerPort;
    TftpRequestOptions options = request_options(first);
    TftpGrant grant = negotiate_transfer(options, image_size);
    check_grant(options, grant, image_size);
    begin_transfer(&s, image_size, grant);
    if (grant.send_oack)
        store_be16(s.packet_buffer, kTftpOack);
    else
        send_window(&run);

    while (in.size > 0 && running(run)) {
        uint8_t kind = take_byte(&in);
        switch (kind % 6) {
        case 0: {  // any datagram from the device
            size_t length = take_be16(&in) % (kTftpReceiveCapacity + 2);
            size_t taken = 0;
            const uint8_t *bytes = take_bytes(&in, length, &taken);
            receive(&run, bytes, taken, kPeerAddress, kPeerPort);
            run.steps++;
            break;
        }
        case 1: {  // a datagram from a stranger: another port, or another address
            uint8_t which = take_byte(&in);
            size_t taken = 0;
            const uint8_t *bytes = take_bytes(&in, take_byte(&in), &taken);
            uint32_t address = (which & 1) ? kPeerAddress : kPeerAddress + 1 + (which >> 1);
            uint16_t port =
                (which & 1) ? static_cast<uint16_t>(kPeerPort + 1 + (which >> 1)) : kPeerPort;
            receive(&run, bytes, taken, address, port);
            run.steps++;
            break;
        }
        case 2: {  // an ACK near the awaited block, with bytes behind it
            int delta = static_cast<int8_t>(take_byte(&in));
            size_t tail_length = take_byte(&in) % 9;
            size_t taken = 0;
            const uint8_t *tail = take_bytes(&in, tail_length, &taken);
            uint32_t base = (delta & 1) ? s.last_sent : s.current_block;
            ack_block(&run, static_cast<uint16_t>(base + static_cast<uint32_t>(delta / 2)), tail,
                      taken);
            run.steps++;
            break;
        }
        case 3: {  // whole windows acknowledged, many in a row, to reach the end of a large image
            long count = take_be16(&in);
            for (long i = 0; i < count && running(run); ++i, ++run.steps) {
                ack_block(&run, static_cast<uint16_t>(s.last_sent), nullptr, 0);
                check_counters(run);
            }
            break;
        }
        case 4: {  // quiet: idle polls
            long count = take_be16(&in) % 4000;
            for (long i = 0; i < count && running(run); ++i, ++run.steps) {
                idle_poll(&run);
                check_counters(run);
            }
            break;
        }
        default: {  // a short ACK: only its opcode, perhaps a byte of its number
            uint8_t packet[3] = {0, kTftpAck, take_byte(&in)};
            receive(&run, packet, 2 + (kind & 1), kPeerAddress, kPeerPort);
            run.steps++;
            break;
        }
        }
        check_counters(run);
    }
    return 0;
}
