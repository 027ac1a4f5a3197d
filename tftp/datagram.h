// tftp/datagram.h: what a received datagram means to the listener and to
// the transfer session, and how the session's counters move on it. Pure:
// bytes, their length and their source in, a verdict out; the sockets and
// screens stay with the callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tftp/session_record.h"

// A datagram that reached the listener.
enum class RequestKind {
    read_request,  // a read request; its name is in `name`
    other_opcode,  // another packet (or fewer than two bytes): not for the listener
    no_name,       // a read request without a name that fits `name`
};

// Reads the name of a read request from the `length` bytes of `datagram`,
// looking only inside them: a name without its terminating zero byte, or
// one of `capacity` characters or more, is none. `name` gets the name
// and its NUL only for read_request.
RequestKind classify_request(const char *datagram, int length, char *name, size_t capacity);

// A datagram that reached the session while a packet awaits its ACK.
enum class SessionDatagram {
    acknowledged,  // the ACK of a block of the window sent (of the OACK before DATA)
    stale_ack,     // an ACK of another block: dropped at once, no poll counted
    stranger,      // from another address or port than the read request's
    other,         // anything else from the device, a short ACK included
};

// An ACK shorter than its four bytes is none: the session's buffer behind
// it still holds the packet sent last, whose block number would otherwise
// be taken for the device's.
SessionDatagram classify_session_datagram(const TftpSession *session, const char *datagram,
                                          int length, uint32_t source_address,
                                          uint16_t source_port);

// Idle polls in the current quiet cycle, and quiet cycles in a row since
// the last ACK that moved the transfer on. A stranger's datagram counts no
// poll; the first in a cycle sets the cycle a deadline on the clock, so
// that a flood neither ends the cycle early nor keeps it from ending.
struct QuietTime {
    int polls;
    int quiet_cycles;
    bool clocked;       // a stranger was seen in this cycle: it ends at `deadline` at the latest
    uint32_t deadline;  // on the millisecond counter, which wraps
};

constexpr int kTftpPollsPerCycle = 100;
constexpr int kTftpQuietCyclesToFail = 30;
// What an idle poll lasts in practice: its wait of 1 ms and the wake-up
// after it (100 polls took 109 to 115 ms on a Linux PC). A cycle measured
// on the clock is given as long, so that a device that answers just
// within a cycle of polls is not sent resends because strangers came.
constexpr uint32_t kTftpPollMicroseconds = 1100;

// Counts the image in blocks of the granted size and makes the first
// packet the one in flight: the OACK (current_block 0), or, for a request
// without options, the first window of DATA.
void begin_transfer(TftpSession *session, uint32_t image_size, const TftpGrant &grant);

// The ACK of `block`, a block of the window sent: it and every block
// before it count as acknowledged, the quiet time starts again, and the
// window moves to the block after it (last_sent is then its end, which
// the caller sends). True when that was the last block: nothing is left
// to send.
bool take_acknowledgement(TftpSession *session, uint32_t block, QuietTime *quiet);

// Where block `block` (1 to block_count) starts in the image, and how many
// image bytes it carries.
uint32_t block_offset(const TftpSession *session, uint32_t block);
int32_t block_length(const TftpSession *session, uint32_t block);

// The last block of the window that starts at current_block.
uint32_t window_end(const TftpSession *session);

enum class IdleVerdict {
    keep_waiting,  // the cycle goes on
    resend,        // a quiet cycle has passed: send the packets in flight again
    give_up,       // the last quiet cycle allowed has passed
};

// One idle poll of the session.
IdleVerdict count_idle_poll(QuietTime *quiet);

// A stranger's datagram, received at `now` on the millisecond counter: no
// poll is counted. The first of a cycle gives the cycle the time its polls
// left would take (kTftpPollMicroseconds each); the cycle ends once that
// has passed, as its last poll would end it.
IdleVerdict count_stranger(QuietTime *quiet, uint32_t now);
