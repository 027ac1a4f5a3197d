// simulator/tftp_faults.cpp: the TFTP fault table and the plans it
// gives for one packet. The table's order is the order the faults were
// always judged in: an abort stops the walk, so nothing else is drawn for
// an aborted ACK; of the two losses the first that hits is logged.
#include "simulator/tftp_faults.h"

namespace sim {

namespace {

enum class FaultPacket { oack_in, ack_out };

// The ACK being judged.
struct AckAt {
    long block = 0;
    bool fault = false;  // the faults hit this fetch
    bool once = false;   // and this is the ACK of the block's first arrival
    long number = 0;     // of this ACK in the fetch, from 1
};

struct FaultRow {
    const char *option;              // the command-line option that sets it
    FaultPacket packet;              // the packet it hits
    const char *FaultPlan::*effect;  // what it does to that packet
    bool (*hits)(TftpFetch &f, const TftpOptions &t, const AckAt &a);  // when
    const char *note;  // logged with what it makes or changes
};

// 0 to 99, from the seed; the same seed gives the same losses.
long draw_percent(TftpFetch &f)
{
    f.random_state = (f.random_state * 1103515245ul + 12345ul) & 0xfffffffful;
    return static_cast<long>((f.random_state >> 16) % 100);
}

bool ignore_oack(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.fault && t.ignore_oack;
}
bool abort_at_block(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.once && t.abort_at_block == a.block;
}
bool lose_ack_every(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.fault && t.lose_ack_every > 0 && a.number % t.lose_ack_every == 0;
}
bool lose_acks(TftpFetch &f, const TftpOptions &t, const AckAt &a)
{
    return a.fault && t.lose_acks_percent > 0 && draw_percent(f) < t.lose_acks_percent;
}
bool ack_from_other_port(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.once && t.ack_from_other_port == a.block;
}
bool oversize_ack(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.once && t.oversize_ack_at_block == a.block;
}
bool repeat_acks(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.fault && t.repeat_acks;
}
bool error_at_block(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.once && t.error_at_block == a.block;
}
bool stray_datagrams(TftpFetch &f, const TftpOptions &t, const AckAt &a)
{
    return a.once && f.strays_sent < t.stray_datagrams;
}
bool silent_after_block(TftpFetch &, const TftpOptions &t, const AckAt &a)
{
    return a.once && t.silent_after_block == a.block;
}

constexpr FaultRow kFaults[] = {
    {"--ignore-oack", FaultPacket::oack_in, &FaultPlan::withhold, ignore_oack,
     "fault: ignore-oack"},
    {"--abort-at-block", FaultPacket::ack_out, &FaultPlan::abort, abort_at_block,
     "fault: abort-at-block, in place of the ACK; the fetch ends"},
    {"--lose-ack-every", FaultPacket::ack_out, &FaultPlan::lost, lose_ack_every,
     "fault: lose-ack-every"},
    {"--lose-acks", FaultPacket::ack_out, &FaultPlan::lost, lose_acks, "fault: lose-acks"},
    {"--ack-from-other-port", FaultPacket::ack_out, &FaultPlan::other_port, ack_from_other_port,
     "fault: ack-from-other-port"},
    {"--oversize-ack", FaultPacket::ack_out, &FaultPlan::oversize, oversize_ack,
     "fault: oversize-ack"},
    {"--repeat-acks", FaultPacket::ack_out, &FaultPlan::repeat, repeat_acks, "fault: repeat-acks"},
    {"--error-at-block", FaultPacket::ack_out, &FaultPlan::error_after, error_at_block,
     "fault: error-at-block; the fetch goes on"},
    {"--stray-datagrams", FaultPacket::ack_out, &FaultPlan::stray_after, stray_datagrams,
     "fault: stray-datagrams"},
    {"--silent-after-block", FaultPacket::ack_out, &FaultPlan::silence_after, silent_after_block,
     "fault: silent-after-block"},
};

FaultPlan walk(TftpFetch &f, FaultPacket packet, const AckAt &a)
{
    FaultPlan plan;
    for (const FaultRow &row : kFaults) {
        if (row.packet != packet)
            continue;
        // Every row is judged (a drawn loss draws even after another loss hit);
        // the first row that hits a field keeps it.
        if (row.hits(f, f.options->tftp, a) && plan.*row.effect == nullptr)
            plan.*row.effect = row.note;
        if (plan.abort != nullptr)
            break;  // the ACK is not sent: no other fault is judged
    }
    return plan;
}

}  // namespace

FaultPlan plan_oack(TftpFetch &fetch)
{
    AckAt a;
    a.fault = fetch.faults;
    return walk(fetch, FaultPacket::oack_in, a);
}

FaultPlan plan_ack(TftpFetch &fetch, long block, bool first)
{
    AckAt a;
    a.block = block;
    a.fault = fetch.faults;
    a.once = fetch.faults && first;
    a.number = fetch.acks_made + 1;
    return walk(fetch, FaultPacket::ack_out, a);
}

}  // namespace sim
