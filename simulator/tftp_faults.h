// simulator/tftp_faults.h: the faults of the simulated device's TFTP
// fetch, one table row per fault option, as options.cpp has one row per
// option. Each row names the packet it hits (the OACK that comes in, or an
// ACK that goes out), what it does to it, and when.
#pragma once

#include <cstddef>

#include "simulator/tftp_fetch.h"

namespace sim {

constexpr size_t kOversizeBytes = 1100;  // --oversize-ack pads the ACK to this length

// What the faults do to one packet: each field that is set holds the note
// logged with what the fault makes or changes; nullptr: the fault does not
// hit this packet.
struct FaultPlan {
    const char *withhold = nullptr;       // the OACK is not acknowledged
    const char *abort = nullptr;          // an ERROR 0 goes in place of the ACK; the fetch ends
    const char *lost = nullptr;           // the ACK is logged as lost, not sent
    const char *other_port = nullptr;     // the ACK leaves from the second socket
    const char *oversize = nullptr;       // the ACK is padded to kOversizeBytes
    const char *repeat = nullptr;         // the ACK is sent twice
    const char *error_after = nullptr;    // an ERROR 0 follows the ACK; the fetch goes on
    const char *stray_after = nullptr;    // an ACK of the next block follows from the second socket
    const char *silence_after = nullptr;  // nothing more is sent
};

// The faults that hit an OACK as it arrives (the fetch's first or a repeat).
FaultPlan plan_oack(TftpFetch &fetch);
// The faults that hit the ACK of `block` (0: the OACK) about to leave.
// `first`: the ACK that follows the block's first arrival; the faults tied
// to a block hit only that one. Draws from the fetch's loss sequence when
// --lose-acks is set, once per call, so call it once per ACK.
FaultPlan plan_ack(TftpFetch &fetch, long block, bool first);

}  // namespace sim
