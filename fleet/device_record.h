// fleet/device_record.h: what nuv-fleet knows of one device: where a
// run stands and what it found; read by the live view and the reports.
#pragma once

#include <cstdint>
#include <string>

#include "fleet/device_list.h"

namespace fleet {

// What nuv-fleet does with each device: read it (an inventory, and
// discover, which reads each address that answered), or upgrade it.
enum class Mode { inventory, upgrade, discover };

// Where a device's run stands, as the live view names it.
enum class Stage {
    queued,      // not started yet
    starting,    // the program is up, its first screens are passed
    connecting,  // a request to the device runs (the password asked for included)
    confirm,     // the confirm screen shows what the device said
    waiting,     // waiting for the device to fetch the firmware
    uploading,   // the device fetches it
    flashing,    // the device writes its flash; the program waits it out
    checking,    // the program asks the device for its new version
    ended,       // the run is over; see the outcome
};

enum class Outcome {
    none,         // still running
    upgraded,     // the success screen came, showing the carried version
    unconfirmed,  // the success screen came, but not with the carried version
    current,      // already at the carried version: nothing delivered
    skipped,      // not of the program's family, or not identified: nothing delivered
    delivered,    // the image went out whole; the check after the flash did not finish
    read,         // inventory: the five texts were read
    failed,       // the program said why, or nuv-fleet gave up on it
    cancelled,    // stopped before the delivery ended
    not_started,  // never started (a Ctrl-C, the brake or the canary came first)
    // discover's words for an address that answered on port 80:
    password_needed,  // a NUV that asks for a password (its texts were not read)
    no_answer,        // it took the connection, but gave no HTTP answer in time
};
constexpr int kOutcomeCount = 12;
static_assert(static_cast<int>(Outcome::no_answer) + 1 == kOutcomeCount);

const char *stage_name(Stage stage);
const char *outcome_name(Outcome outcome);

struct DeviceRecord {
    DeviceEntry entry;
    Stage stage = Stage::queued;
    Stage last_active = Stage::queued;  // the last stage before the end
    Outcome outcome = Outcome::none;

    // The confirm screen's five texts; the software version is the one
    // before the upgrade.
    bool have_info = false;
    std::string serial_number, mac_address, software_version, hardware_version, product_name;
    bool have_version_after = false;
    std::string version_after;  // the success screen's

    // The program's own failure box, and nuv-fleet's reason when it was
    // nuv-fleet that ended the run (a time limit, a refused password).
    std::string failure_caption, failure_text;
    std::string reason;

    // The PC address the device was told to fetch from: the entry picked on
    // the address screen, or the one the program offered instead.
    std::string pc_address;

    int deliveries = 0;       // waiting screens met (two in a transition build)
    int deliveries_done = 0;  // of them, the images that went out whole
    // Bumped at each step a report tells of a running device (its start, an
    // upload's start and its end), so the report is written again then.
    int milestones = 0;
    // inventory: what an upgrade would do with the device ("upgrade",
    // "current", "skipped: why"); empty until the confirm screen is read.
    std::string judgment;
    int percent = -1;  // of the upload or of the flash wait; -1: not known
    long bytes_done = -1, bytes_total = -1;
    double started_at = -1;  // seconds on the fleet's clock
    double seconds = 0;      // time taken, when ended
    // Wall-clock times in milliseconds since 1970 (UTC); -1: not yet.
    std::int64_t started_wall_ms = -1, ended_wall_ms = -1;
    int exit_status = -1;  // the program's; -1: unknown

    // --resume: the device was done in an earlier run (upgraded, current)
    // and its row is that run's, not started again; the earlier times and
    // last stage as that report wrote them.
    bool resumed = false;
    std::string earlier_started_at, earlier_ended_at, earlier_last_stage;
    // --resume: an earlier run of this campaign started the device and read
    // its version (its row: `running` at any stage, `delivered`, or ended
    // after its delivery). It runs again; found at the carried version, it
    // was upgraded then: `upgraded`, from the version before that run and
    // since its start. Until this run judges the device, its row is the
    // earlier one (earlier_outcome, earlier_last_stage), never `not started`:
    // a second cut loses nothing.
    bool started_before = false;
    bool earlier_delivery_whole = false;  // the earlier row saw the image go out whole
    Outcome earlier_outcome = Outcome::none;
    std::string earlier_version_before;
    double earlier_seconds = 0;
    // The row ends on the earlier run's facts: upgraded over both runs, or
    // left as the earlier run left it when this one could not reach the
    // device.
    bool carries_earlier_run = false;
    // Runs given again after the first: after a device's flash, or once a
    // TFTP port is free.
    int reruns = 0;
    // The PC ran short, not the device: no TFTP port was free, or the
    // program could not be started. Counts toward neither the brake nor
    // the canary.
    bool pc_failure = false;
    // The device asked for a password that was not given (discover).
    bool password_asked = false;
    // discover: what was found there, as the report's `found` says it
    // ("NUV", "password needed"); empty for an address not reported.
    std::string found;
};

// What the exit status tells a script: a device upgraded, found current,
// left alone as it should be (skipped: not of the family, newer, not
// understood) or read ended well; one that failed, whose new version was
// not seen, that was cancelled or stopped after its delivery, or that was
// never started did not.
inline bool ended_well(const DeviceRecord &r)
{
    return r.outcome == Outcome::upgraded || r.outcome == Outcome::read ||
           r.outcome == Outcome::current || r.outcome == Outcome::skipped;
}

// The outcome as the report and the view name it now: a running device
// whose image went out whole is `delivered` until its check ends, another
// running one `running` (Outcome::none), and a device not yet started is
// `not started` (one an earlier run started keeps that run's outcome).
inline Outcome outcome_now(const DeviceRecord &r)
{
    if (r.outcome != Outcome::none)
        return r.outcome;
    if (r.stage == Stage::queued)
        return r.started_before ? r.earlier_outcome : Outcome::not_started;
    return r.deliveries_done > 0 ? Outcome::delivered : Outcome::none;
}

// The row is still the earlier report's (--resume): kept as done, or
// started by an earlier run and not yet run again.
inline bool shows_earlier_row(const DeviceRecord &r)
{
    return r.resumed || (r.started_before && r.stage == Stage::queued);
}

// The row tells of an earlier run too: its start is that run's.
inline bool carries_earlier(const DeviceRecord &r)
{
    return shows_earlier_row(r) || r.carries_earlier_run;
}

}  // namespace fleet
