// simulator/tftp_send.cpp: what the simulated device's TFTP fetch
// sends, and the log record of every datagram. The faults of the fetch
// are applied in send_ack, the one place an ACK leaves, as the fault table
// (tftp_faults.cpp) plans them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "simulator/tftp_faults.h"
#include "simulator/tftp_fetch_steps.h"
#include "simulator/udp_socket.h"

namespace sim {

PacketRecord record_for(const TftpFetch &f, const char *direction, const std::string &peer,
                        const std::string &local, const unsigned char *p, size_t length,
                        const std::string &note)
{
    PacketRecord r;
    r.fetch = f.number;
    r.direction = direction;
    r.peer = peer;
    r.local = local;
    decode(p, length, r);
    r.note = note;
    return r;
}

void log_received(const TftpFetch &f, const Datagram &d, const std::string &note)
{
    log_packet(record_for(f, "received", d.from_text, f.local_text, d.bytes, d.length, note));
}

void transmit(const TftpFetch &f, int fd, const std::string &local, const Bytes &bytes,
              const sockaddr_in &to, const std::string &note)
{
    // Sends the whole buffer in one datagram and logs it as sent whether or not sendto succeeded.
    // On failure the errno text is appended to the note, after "; " when a note exists, so "to an
    // unknown peer" becomes "to an unknown peer; send failed: …". The socket is non-blocking, so a
    // full send buffer also lands here as a failure rather than a wait.
    ssize_t sent = sendto(fd, bytes.data(), bytes.size(), 0,
                          reinterpret_cast<const sockaddr *>(&to), sizeof to);
    std::string why = note;
    if (sent < 0)
        why += std::string(why.empty() ? "" : "; ") + "send failed: " + std::strerror(errno);
    log_packet(record_for(f, "sent", address_text(to), local, bytes.data(), bytes.size(), why));
}

// Opens the second socket lazily, on the device's host address and a free port, the first time a
// fault needs it. On failure it prints the reason and returns the negative value, so the next call
// tries again; send_ack then falls back to the main socket for an other-port ACK and skips a
// stray.
int other_socket(TftpFetch &f)
{
    if (f.other_socket < 0) {
        std::string why;
        f.other_socket = open_udp(f.options->address_host, f.other_text, why);
        if (f.other_socket < 0)
            std::fprintf(stderr, "nuv-device-sim: %s\n", why.c_str());
    }
    return f.other_socket;
}

// Counts the send just made as the first of the last packet and restarts the resend deadline at
// now plus retry_ms.
void arm(TftpFetch &f, Clock::time_point now)
{
    f.sends_of_last = 1;
    f.deadline = now + std::chrono::milliseconds(f.options->tftp.retry_ms);
}

void send_ack(TftpFetch &f, long block, bool first, Clock::time_point now)
{
    const TftpOptions &t = f.options->tftp;
    Bytes ack = ack_packet(block);
    // The ACK is stored as the last packet before any fault is looked at, so a resend repeats it
    // even when this one is silenced, lost or replaced.
    f.last_packet = ack;
    f.last_is_ack = true;
    // A silenced fetch plans no faults and counts no ACK.
    if (f.silenced)
        return;
    FaultPlan plan = plan_ack(f, block, first);
    // An abort replaces the ACK with an ERROR from the main socket and ends the fetch failed;
    // acks_made is not counted.
    if (plan.abort != nullptr) {
        transmit(f, f.socket, f.local_text,
                 error_packet(kTftpErrorUndefined,
                              "simulated abort at block " + std::to_string(block)),
                 f.peer, plan.abort);
        finish(f, false, "aborted at block " + std::to_string(block) + " (fault)", now);
        return;
    }
    ++f.acks_made;
    // A lost ACK is only logged as lost; it still counts in acks_made.
    if (plan.lost != nullptr) {
        log_packet(
            record_for(f, "lost", f.peer_text, f.local_text, ack.data(), ack.size(), plan.lost));
    } else {
        int fd = f.socket;
        std::string local = f.local_text, note;
        if (plan.other_port != nullptr && other_socket(f) >= 0) {
            fd = f.other_socket;
            local = f.other_text;
            note = plan.other_port;
        }
        Bytes bytes = ack;
        // The oversize note replaces an other-port note, and the padding is zero bytes up to
        // kOversizeBytes.
        if (plan.oversize != nullptr) {
            bytes.resize(kOversizeBytes, 0);
            note = plan.oversize;
        }
        transmit(f, fd, local, bytes, f.peer, note);
        if (plan.repeat != nullptr)
            transmit(f, fd, local, bytes, f.peer, plan.repeat);
    }
    if (plan.error_after != nullptr)
        transmit(f, f.socket, f.local_text,
                 error_packet(kTftpErrorUndefined,
                              "simulated error after block " + std::to_string(block)),
                 f.peer, plan.error_after);
    if (plan.stray_after != nullptr && other_socket(f) >= 0) {
        ++f.strays_sent;
        transmit(f, f.other_socket, f.other_text, ack_packet(block + 1), f.peer, plan.stray_after);
    }
    if (plan.silence_after != nullptr) {
        f.silenced = true;
        // Overrides the deadline arm set before this call: with retry_ms 1000 and tries 5 the
        // fetch waits 5 seconds.
        f.deadline = now + std::chrono::milliseconds(t.retry_ms * t.tries);
    }
}

}  // namespace sim
