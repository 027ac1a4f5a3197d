// simulator/tftp_receive.cpp: what the simulated device's TFTP fetch
// makes of a datagram. Strangers, a silenced device and the server's ERROR
// are judged first, the same in every phase; then the fetch's phase picks
// the one function that answers.
//
// The device asks once for the named file, locks onto the address and port
// of the first answer and acknowledges every DATA block in lock step.
#include <cstdlib>
#include <strings.h>

#include "simulator/image_file.h"
#include "simulator/tftp_faults.h"
#include "simulator/tftp_fetch_steps.h"
#include "simulator/udp_socket.h"

namespace sim {

namespace {

void take_oack_options(TftpFetch &f, const PacketRecord &r)
{
    for (const auto &[name, value] : r.options) {
        char *end = nullptr;
        long number = std::strtol(value.c_str(), &end, 10);
        bool numeric = !value.empty() && *end == '\0' && number >= 0;
        if (strcasecmp(name.c_str(), "tsize") == 0 && numeric) {
            f.has_tsize = true;
            f.tsize = number;
        } else if (strcasecmp(name.c_str(), "timeout") == 0 && numeric) {
            f.has_timeout = true;
            f.timeout = number;
        }
    }
}

void lock_peer(TftpFetch &f, const sockaddr_in &from)
{
    f.locked = true;
    f.peer = from;
    f.peer_text = address_text(from);
    f.phase = FetchPhase::transferring;
}

void take_data(TftpFetch &f, const Datagram &d, Clock::time_point now)
{
    if (d.length < 4) {
        log_received(f, d, "too short for a DATA block, ignored");
        return;
    }
    long block = static_cast<long>(load_be16(d.bytes + 2));
    size_t payload = d.length - 4;
    if (payload > kBlockSize) {
        log_received(f, d, "longer than a block, ignored");
        return;
    }
    if (f.phase == FetchPhase::transferring && block == ((f.blocks + 1) & 0xffff)) {
        if (f.image.size() + payload > kMaxImageBytes) {
            log_received(f, d, "the image would not fit");
            transmit(f, f.socket, f.local_text,
                     error_packet(kTftpErrorDiskFull, "Disk full or allocation exceeded"), f.peer,
                     "");
            finish(f, false, "the image is larger than the device holds", now);
            return;
        }
        log_received(f, d, "");
        f.image.insert(f.image.end(), d.bytes + 4, d.bytes + d.length);
        ++f.blocks;
        arm(f, now);
        send_ack(f, f.blocks, true, now);
        if (!f.finished && payload < kBlockSize)
            finish(f, true, "ok", now);
    } else if (f.blocks > 0 && block == (f.blocks & 0xffff)) {
        log_received(f, d, "repeated block, acknowledged again");
        send_ack(f, f.blocks, false, now);
    } else {
        log_received(f, d,
                     f.phase == FetchPhase::dallying ? "after the end, ignored"
                                                     : "out of order, ignored");
    }
}

// The read request is out: an OACK or, from a server that ignores the
// options, the first block fixes the peer.
void on_requesting(TftpFetch &f, const Datagram &d, int opcode, Clock::time_point now)
{
    if (opcode == kTftpOack) {
        lock_peer(f, d.from);
        take_oack_options(f, record_for(f, "received", d.from_text, f.local_text, d.bytes, d.length,
                                        ""));
        FaultPlan plan = plan_oack(f);
        if (plan.withhold != nullptr) {
            log_received(f, d, std::string("not acknowledged (") + plan.withhold + ")");
            f.last_packet.clear();
            arm(f, now);
            return;
        }
        log_received(f, d, "");
        arm(f, now);
        send_ack(f, 0, true, now);
    } else if (opcode == kTftpData) {
        lock_peer(f, d.from);
        take_data(f, d, now);
    } else {
        log_received(f, d, "unexpected before the transfer, ignored");
    }
}

// Locked to the server: DATA blocks, and a repeated OACK before the first.
void on_transferring(TftpFetch &f, const Datagram &d, int opcode, Clock::time_point now)
{
    if (opcode == kTftpData) {
        take_data(f, d, now);
    } else if (opcode == kTftpOack && f.blocks == 0) {
        FaultPlan plan = plan_oack(f);
        if (plan.withhold != nullptr) {
            log_received(f, d,
                         std::string("repeated OACK, not acknowledged (") + plan.withhold + ")");
        } else {
            log_received(f, d, "repeated OACK, acknowledged again");
            send_ack(f, 0, false, now);
        }
    } else {
        log_received(f, d, "unexpected, ignored");
    }
}

// The last block is acknowledged: a resent last block is acknowledged
// again. (The other phases have no socket open; a datagram there would be
// taken the same way.)
void on_dallying(TftpFetch &f, const Datagram &d, int opcode, Clock::time_point now)
{
    if (opcode == kTftpData)
        take_data(f, d, now);
    else
        log_received(f, d, "unexpected, ignored");
}

}  // namespace

void take_datagram(TftpFetch &f, const Datagram &d, Clock::time_point now)
{
    bool stranger = f.locked ? d.from.sin_addr.s_addr != f.peer.sin_addr.s_addr ||
                                   d.from.sin_port != f.peer.sin_port
                             : ntohl(d.from.sin_addr.s_addr) != f.server_address;
    if (stranger) {
        if (f.silenced) {
            log_received(f, d, "unknown peer, ignored (fault: silent)");
            return;
        }
        log_received(f, d, "unknown peer, answered ERROR 5");
        transmit(f, f.socket, f.local_text,
                 error_packet(kTftpErrorUnknownTransfer, "Unknown transfer ID"), d.from,
                 "to an unknown peer");
        return;
    }
    if (f.silenced) {
        log_received(f, d, "ignored (fault: silent-after-block)");
        return;
    }
    int opcode = d.length >= 2 ? static_cast<int>(load_be16(d.bytes)) : -1;
    if (opcode == kTftpError) {
        log_received(f, d, "the server gave up");
        PacketRecord r =
            record_for(f, "received", d.from_text, f.local_text, d.bytes, d.length, "");
        finish(f, false,
               "the server answered ERROR " + std::to_string(r.error_code) + ": " + r.error_text,
               now);
        return;
    }
    switch (f.phase) {
    case FetchPhase::requesting: on_requesting(f, d, opcode, now); break;
    case FetchPhase::transferring: on_transferring(f, d, opcode, now); break;
    case FetchPhase::dallying:
    case FetchPhase::idle:
    case FetchPhase::waiting:
    case FetchPhase::commanding: on_dallying(f, d, opcode, now); break;
    }
}

}  // namespace sim
