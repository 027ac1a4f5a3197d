// tftp/datagram.cpp: what a received datagram means to the listener and to
// the transfer session, and how the session's counters move on it.
#include "tftp/datagram.h"

#include <cstring>

#include "tftp/packets.h"

// Only a read request gives read_request, and only when its name ends with a zero inside the
// datagram and, with that zero, fits in `capacity`: with capacity 8, an 8-character name is
// refused as no_name.
RequestKind classify_request(const char *datagram, int length, char *name, size_t capacity)
{
    if (length < 2 || load_be16(datagram) != kTftpRrq)
        return RequestKind::other_opcode;
    const char *start = datagram + 2;
    const void *end = std::memchr(start, 0, static_cast<size_t>(length - 2));
    if (end == nullptr)
        return RequestKind::no_name;
    size_t name_length = static_cast<size_t>(static_cast<const char *>(end) - start);
    if (name_length >= capacity)
        return RequestKind::no_name;
    std::memcpy(name, start, name_length + 1);
    return RequestKind::read_request;
}

SessionDatagram classify_session_datagram(const TftpSession *session, const char *datagram,
                                          int length, uint32_t source_address, uint16_t source_port)
{
    // Address and port are checked before the opcode, so anything from another peer is a stranger
    // whatever it holds.
    if (source_address != session->peer_address || source_port != session->peer_port)
        return SessionDatagram::stranger;
    if (length < 4 || load_be16(datagram) != kTftpAck)
        return SessionDatagram::other;
    // Block numbers stay below 65536, so the 16 bits on the wire are the
    // whole number.
    uint32_t block = load_be16(datagram + 2);
    // Only an ACK from current_block up to last_sent counts; an older one repeats an
    // acknowledgement already taken.
    if (block < session->current_block || block > session->last_sent)
        return SessionDatagram::stale_ack;
    return SessionDatagram::acknowledged;
}

void begin_transfer(TftpSession *session, uint32_t image_size, const TftpGrant &grant)
{
    session->grant = grant;
    session->image_size = image_size;
    // The division plus one always adds a final short block: 1024 bytes in 512-byte blocks give 3
    // blocks, the last one 0 bytes long, which marks the end.
    session->block_count = image_size / static_cast<uint32_t>(grant.block_size) + 1;
    session->last_block_size =
        static_cast<int32_t>(image_size % static_cast<uint32_t>(grant.block_size));
    session->bytes_acked = 0;
    // With an OACK the session starts at block 0 with nothing in flight, so the peer's ACK 0 moves
    // it to block 1 through take_acknowledgement.
    session->current_block = grant.send_oack ? 0 : 1;
    session->in_flight_size = grant.send_oack ? 0 : block_length(session, 1);
    session->last_sent = grant.send_oack ? 0 : window_end(session);
}

bool take_acknowledgement(TftpSession *session, uint32_t block, QuietTime *quiet)
{
    *quiet = QuietTime{};
    // Any accepted ACK resets the quiet time; passing block_count means the whole image is
    // acknowledged and true is returned.
    session->current_block = block + 1;
    if (session->current_block > session->block_count) {
        session->bytes_acked = static_cast<int32_t>(session->image_size);
        return true;
    }
    session->bytes_acked = static_cast<int32_t>(block_offset(session, session->current_block));
    session->in_flight_size = block_length(session, session->current_block);
    session->last_sent = window_end(session);
    return false;
}

uint32_t block_offset(const TftpSession *session, uint32_t block)
{
    // Blocks count from 1: block 3 of 512 bytes starts at offset 1024.
    return (block - 1) * static_cast<uint32_t>(session->grant.block_size);
}

int32_t block_length(const TftpSession *session, uint32_t block)
{
    return block == session->block_count ? session->last_block_size : session->grant.block_size;
}

uint32_t window_end(const TftpSession *session)
{
    // With current block 5 and window 4 the window ends at 8, or at block_count if that is lower.
    uint32_t end = session->current_block + session->grant.window_size - 1;
    return end < session->block_count ? end : session->block_count;
}

namespace {

IdleVerdict end_quiet_cycle(QuietTime *quiet)
{
    // After kTftpQuietCyclesToFail cycles the session gives up; otherwise the polls and the clock
    // restart for a new cycle.
    quiet->quiet_cycles += 1;
    if (quiet->quiet_cycles >= kTftpQuietCyclesToFail)
        return IdleVerdict::give_up;
    quiet->polls = 0;
    quiet->clocked = false;
    return IdleVerdict::resend;
}

}  // namespace

IdleVerdict count_idle_poll(QuietTime *quiet)
{
    quiet->polls += 1;
    if (quiet->polls < kTftpPollsPerCycle)
        return IdleVerdict::keep_waiting;
    return end_quiet_cycle(quiet);
}

IdleVerdict count_stranger(QuietTime *quiet, uint32_t now)
{
    // The first stranger turns the polls left in this cycle into a millisecond deadline, rounded
    // up (1500 microseconds give 2), so a stream of strangers cannot keep the cycle from ending.
    if (!quiet->clocked) {
        quiet->clocked = true;
        uint32_t polls_left = static_cast<uint32_t>(kTftpPollsPerCycle - quiet->polls);
        quiet->deadline = now + (polls_left * kTftpPollMicroseconds + 999) / 1000;
        return IdleVerdict::keep_waiting;
    }
    // The counter wraps: the difference, taken as signed, says which side
    // of the deadline `now` is.
    if (static_cast<int32_t>(now - quiet->deadline) < 0)
        return IdleVerdict::keep_waiting;
    return end_quiet_cycle(quiet);
}
