// fleet/scheduler.cpp: the slots, the loop over every child, and the
// Ctrl-C levels.
#include "fleet/scheduler.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "fleet/child_process.h"
#include "fleet/console.h"
#include "fleet/pc_route.h"
#include "fleet/stop_requests.h"
#include "fleet/report.h"
#include "fleet/transcript.h"
#include "fleet/wall_clock.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoopMs = 50;  // the longest wait: ticks and frames are due this often
// The upload screens are polled (for the view's percentages) at most this
// often per second in all: a hundred devices side by side would otherwise
// ask four hundred times a second, and the lines that tell of a delivery's
// end would queue behind the answers.
constexpr double kProgressPollsPerSecond = 32;

struct Slot {
    std::size_t index = 0;  // of the record
    Child child;
    DeviceRun run;
    Transcript transcript;     // with --log-dir: both directions and standard error
    int milestones_saved = 0;  // the record's milestones the report already tells
    bool killed = false;
    bool canary = false;  // started while the canary runs
    double output_ended_at = -1;
};

enum class StopLevel { none, finish_running, cancel_running, kill_running };

// A device to be run again once its time comes (device_driver.h, Rerun).
struct Waiting {
    std::size_t index = 0;  // of the record
    double due = 0;         // on the fleet's clock
    Rerun why = Rerun::none;
};

// A device an earlier run started is asked again at most this often after
// its flash wait before its earlier outcome stands.
constexpr int kFlashReruns = 2;
// A device that found no free TFTP port is started again when one of this
// run's devices ends, or after this wait, doubled up to the longest.
constexpr double kPortWaitFirst = 2, kPortWaitLongest = 16;

struct Fleet {
    Fleet(std::vector<DeviceRecord> &r, const FleetSettings &s, LiveView &v)
        : records(r), settings(s), view(v)
    {}
    std::vector<DeviceRecord> &records;
    const FleetSettings &settings;
    LiveView &view;
    Clock::time_point started = Clock::now();
    std::vector<std::unique_ptr<Slot>> slots;
    std::size_t next = 0;
    std::vector<Waiting> waiting;  // devices to run again
    StopLevel stop = StopLevel::none;
    int failures = 0;       // devices of this run that ended as failures
    int canary_passed = 0;  // canaries upgraded
    // Why no further device starts, when the brake or the canary says so.
    std::string braked;

    double now() const { return std::chrono::duration<double>(Clock::now() - started).count(); }
};

std::string log_name(const DeviceRecord &r)
{
    return std::to_string(r.entry.line) + "-" + r.entry.address + ".log";
}

bool canary_running(const Fleet &f)
{
    return f.settings.canary > 0 && f.canary_passed < f.settings.canary;
}

// Whether the next device may start now: while the canary runs, only as
// many as are still to pass it run at once.
bool may_start(const Fleet &f)
{
    if (!f.braked.empty() || f.stop != StopLevel::none)
        return false;
    if (!canary_running(f))
        return true;
    int canaries = 0;
    for (const auto &slot : f.slots)
        canaries += slot->canary ? 1 : 0;
    return f.canary_passed + canaries < f.settings.canary;
}

// The devices not started yet, and those waiting to run again, will not
// be: `not started`, with the reason (none for the person's stop, which the
// view tells); one an earlier run started keeps that run's outcome.
void start_no_more(Fleet &f, const std::string &reason)
{
    for (DeviceRecord &r : f.records) {
        if (r.stage != Stage::queued)
            continue;  // running, ended, or kept from an earlier report (--resume)
        if (r.started_before) {
            r.reason = reason;  // not why it waited; settled, the earlier run's word
            settle_earlier_start(r);
            continue;
        }
        r.stage = Stage::ended;
        r.outcome = Outcome::not_started;
        r.reason = reason.empty() && r.pc_failure
                       ? "no TFTP port was free (another program holds them)"
                       : reason;
    }
    f.next = f.records.size();
    f.waiting.clear();
}

bool is_failure(Outcome o)
{
    return o == Outcome::failed || o == Outcome::unconfirmed || o == Outcome::cancelled ||
           o == Outcome::delivered;
}

// A device has ended: it counts toward the brake, and a canary passes or
// fails the canary. Either may stop further starts.
void count_end(Fleet &f, const Slot &slot)
{
    const DeviceRecord &r = *slot.run.record;
    // The PC running short is no sign of the firmware or the devices.
    bool failure = is_failure(r.outcome) && !r.pc_failure;
    f.failures += failure ? 1 : 0;
    if (!f.braked.empty())
        return;
    if (slot.canary && failure) {
        f.braked = "the canary failed (" + r.entry.address + ": " + outcome_name(r.outcome) + ")";
    } else if (slot.canary && r.outcome == Outcome::upgraded) {
        ++f.canary_passed;
    }
    if (f.braked.empty() && f.settings.max_failures > 0 && f.failures >= f.settings.max_failures)
        f.braked = "stopped after " + std::to_string(f.failures) + " failure" +
                   (f.failures == 1 ? "" : "s") + " (--max-failures " +
                   std::to_string(f.settings.max_failures) + ")";
    if (!f.braked.empty())
        start_no_more(f, f.braked);
}

// Starts the device of records[index]; it ends at once when its log or its
// program cannot be made (the PC's failure, not the device's).
void start_device(Fleet &f, std::size_t index)
{
    DeviceRecord &record = f.records[index];
    auto slot = std::make_unique<Slot>();
    slot->index = index;
    double now = f.now();
    start_run(slot->run, record, f.settings.driver, now);
    record.started_wall_ms = wall_clock_ms();
    if (f.settings.driver.pc_address.empty())
        slot->run.route_address = pc_address_toward(record.entry.address);
    std::string why;
    slot->canary = canary_running(f);
    if (!f.settings.log_dir.empty() &&
        !open_transcript(slot->transcript, f.settings.log_dir, log_name(record),
                         record.entry.has_password ? record.entry.password : "", why)) {
        record.reason = "its log cannot be made: " + why;
        finish_run(slot->run, 127, false, now);
        record.pc_failure = true;
        record.ended_wall_ms = wall_clock_ms();
        count_end(f, *slot);
        return;
    }
    if (!start_child({f.settings.program}, slot->child, why)) {
        record.reason = "cannot start " + why;
        finish_run(slot->run, 127, false, now);
        record.pc_failure = true;
        record.ended_wall_ms = wall_clock_ms();
        transcript_lines(slot->transcript, "= ", record.reason);
        close_transcript(slot->transcript);
        count_end(f, *slot);
        return;
    }
    slot->milestones_saved = record.milestones;
    f.slots.push_back(std::move(slot));
}

// The next device due to start: one waiting to run again whose time has
// come, else the next of the list not done in an earlier run. False when
// none is due now.
bool next_due(Fleet &f, double now, std::size_t &index)
{
    for (auto w = f.waiting.begin(); w != f.waiting.end(); ++w) {
        if (w->due <= now) {
            index = w->index;
            f.waiting.erase(w);
            return true;
        }
    }
    while (f.next < f.records.size() && f.records[f.next].stage == Stage::ended)
        ++f.next;  // done in an earlier run (--resume): not started again
    if (f.next >= f.records.size())
        return false;
    index = f.next++;
    return true;
}

// Whether the device of an ended run goes back to wait instead of ending:
// after its flash (a few times), or for a free TFTP port (as long as the
// run lasts). Its row says why it waits.
bool wait_again(Fleet &f, Slot &slot, double now)
{
    DeviceRecord &r = *slot.run.record;
    Rerun why = slot.run.rerun;
    if (why == Rerun::none || f.stop != StopLevel::none || !f.braked.empty())
        return false;
    if (why == Rerun::after_flash && r.reruns >= kFlashReruns)
        return false;
    double wait = f.settings.driver.limits.flash;
    if (why == Rerun::free_port) {
        wait = kPortWaitFirst;
        for (int i = 0; i < r.reruns && wait < kPortWaitLongest; ++i)
            wait *= 2;
        wait = std::min(wait, kPortWaitLongest);
    }
    ++r.reruns;
    r.stage = Stage::queued;
    r.outcome = Outcome::none;
    r.percent = -1;
    if (why == Rerun::free_port)
        r.reason =
            "waiting for a free TFTP port (another program holds them); it starts "
            "again when one frees";
    else
        r.reason = "not reached again: waiting out its flash before asking again";
    f.waiting.push_back({slot.index, now + wait, why});
    return true;
}

// One of this run's devices has ended and freed its TFTP port: the device
// that has waited longest for one may try it now.
void port_freed(Fleet &f, double now)
{
    for (Waiting &w : f.waiting) {
        if (w.why == Rerun::free_port) {
            w.due = std::min(w.due, now);
            return;
        }
    }
}

int port_waiters(const Fleet &f)
{
    int n = 0;
    for (const Waiting &w : f.waiting)
        n += w.why == Rerun::free_port ? 1 : 0;
    return n;
}

void send_commands(Slot &slot)
{
    if (slot.run.outbox.empty())
        return;
    transcript_lines(slot.transcript, "> ", slot.run.outbox);
    send_to_child(slot.child, slot.run.outbox);
    slot.run.outbox.clear();
}

// The program's standard error, into its log.
void take_errors(Slot &slot)
{
    std::string chunk;
    read_child_errors(slot.child, slot.transcript.fd >= 0 ? &chunk : nullptr);
    transcript_errors(slot.transcript, chunk);
}

void take_output(Slot &slot, double now)
{
    std::vector<std::string> lines;
    bool open = read_child_lines(slot.child, lines);
    for (const std::string &line : lines) {
        transcript_lines(slot.transcript, "< ", line);
        take_line(slot.run, line, now);
    }
    if (!open && slot.output_ended_at < 0)
        slot.output_ended_at = now;
    take_errors(slot);
}

// The end of a child: its output is over and it has been reaped. A child
// that closed its output but lingers is killed after the grace time.
bool child_ended(Fleet &f, Slot &slot, double now)
{
    if (child_output_open(slot.child))
        return false;
    if (!reap_child(slot.child)) {
        if (now - slot.output_ended_at > f.settings.driver.limits.kill_grace && !slot.killed) {
            kill_child(slot.child);
            slot.killed = true;
        }
        return false;
    }
    take_errors(slot);
    close_child(slot.child);
    return true;
}

void finish_slot(Slot &slot, double now)
{
    finish_run(slot.run, slot.child.status, slot.child.signalled, now);
    slot.run.record->ended_wall_ms = wall_clock_ms();
    transcript_lines(slot.transcript, "= ", "exit status " + std::to_string(slot.child.status));
    for (const std::string &e : slot.run.protocol_errors)
        transcript_lines(slot.transcript, "= ", "protocol: " + e);
    transcript_lines(slot.transcript, "= ",
                     std::string("outcome: ") + outcome_name(slot.run.record->outcome));
    close_transcript(slot.transcript);
}

void raise_stop(Fleet &f, StopLevel level)
{
    if (level <= f.stop)
        return;
    f.stop = level;
    double now = f.now();
    if (level >= StopLevel::finish_running)
        start_no_more(f, "");
    for (auto &slot : f.slots) {
        if (level == StopLevel::cancel_running)
            cancel_run(slot->run, "cancelled by the person (Ctrl-C)", true, now);
        if (level == StopLevel::kill_running && !slot->killed) {
            slot->run.record->reason += slot->run.record->reason.empty() ? "" : "; ";
            slot->run.record->reason += "killed by the person (a third Ctrl-C)";
            slot->run.by_operator = true;
            kill_child(slot->child);
            slot->killed = true;
        }
    }
}

// Every stop request alike (on Linux SIGINT, SIGTERM and SIGHUP): each
// takes the stop a level further. A terminal that hangs up must not cancel
// deliveries in their middle.
void take_stops(Fleet &f)
{
    for (int n = take_stop_requests(); n > 0; --n) {
        if (f.stop == StopLevel::none)
            raise_stop(f, StopLevel::finish_running);
        else if (f.stop == StopLevel::finish_running)
            raise_stop(f, StopLevel::cancel_running);
        else
            raise_stop(f, StopLevel::kill_running);
    }
}

// What the view says of the run as a whole: the person's stop, else the
// brake or the canary. Short, so that it fits a terminal's line.
std::string run_notice(const Fleet &f)
{
    switch (f.stop) {
    case StopLevel::none: break;
    case StopLevel::finish_running:
        return "no new starts, the running finish; Ctrl-C again cancels them";
    case StopLevel::cancel_running: return "cancelling the running; Ctrl-C again kills them";
    case StopLevel::kill_running: return "killing the running";
    }
    if (!f.braked.empty())
        return f.braked + ": no new starts";
    if (int n = port_waiters(f); n > 0)
        return std::to_string(n) + " device" + (n == 1 ? " waits" : "s wait") +
               " for a free TFTP port (69..168 held by another program)";
    int wanted = f.settings.canary;
    if (wanted > 0 && f.canary_passed < wanted)
        return "canary: " + std::to_string(f.canary_passed) + " of " + std::to_string(wanted) +
               " upgraded; the rest wait";
    if (wanted > 0)
        return "the canary passed (" + std::to_string(wanted) + " upgraded): the rest start";
    return "";
}

void wait_for_slots(Fleet &f)
{
    std::vector<Child *> children;
    for (auto &slot : f.slots)
        children.push_back(&slot->child);
    wait_for_children(children, kLoopMs, true);
    take_stops(f);
}

void save_report(Fleet &f);

// Takes every program's lines. When a device reached a milestone (the
// confirm screen passed, an upload begun or ended) the report is written
// again at once, before the commands go out: a device is never told to
// fetch before the report names its version. Returns how many devices
// ended in this pass: the report is then written again.
int service_slots(Fleet &f)
{
    double now = f.now();
    bool changed = false;
    double poll_interval = static_cast<double>(f.slots.size()) / kProgressPollsPerSecond;
    for (auto &slot : f.slots) {
        slot->run.progress_interval = poll_interval;
        take_output(*slot, now);
        tick(slot->run, now);
        if (slot->run.kill_wanted && !slot->killed) {
            kill_child(slot->child);
            slot->killed = true;
        }
        if (slot->run.record->milestones != slot->milestones_saved) {
            slot->milestones_saved = slot->run.record->milestones;
            changed = true;
        }
    }
    if (changed)
        save_report(f);
    int ended = 0;
    for (std::size_t i = 0; i < f.slots.size();) {
        Slot &slot = *f.slots[i];
        send_commands(slot);
        flush_child_input(slot.child);
        if (child_ended(f, slot, now)) {
            finish_slot(slot, now);
            if (!wait_again(f, slot, now)) {
                count_end(f, slot);
                if (slot.run.rerun != Rerun::free_port)
                    port_freed(f, now);
            }
            f.slots.erase(f.slots.begin() + static_cast<long>(i));
            ++ended;
            continue;
        }
        ++i;
    }
    return ended;
}

// The report so far, after each device's start and end and each upload's
// start and end: a run cut short by a power cut or a kill still leaves what
// was done, the running devices `running`. Its failure is told at the end.
void save_report(Fleet &f)
{
    std::string why;
    save_reports(f.records, f.settings, why);
}

}  // namespace

bool save_reports(const std::vector<DeviceRecord> &records, const FleetSettings &settings,
                  std::string &why)
{
    bool all = true;
    for (const std::string &path : settings.report_paths) {
        std::string problem;
        if (!write_report(path, records, settings.driver.mode, settings.facts, problem) && all) {
            why = problem;
            all = false;
        }
    }
    return all;
}

void run_fleet(std::vector<DeviceRecord> &records, const FleetSettings &settings, LiveView &view)
{
    Fleet f(records, settings, view);
    std::string shown;
    for (;;) {
        bool started = false;
        std::size_t index = 0;
        while (static_cast<int>(f.slots.size()) < settings.parallel && may_start(f) &&
               next_due(f, f.now(), index)) {
            start_device(f, index);
            started = true;
        }
        if (started)
            save_report(f);
        while (f.next < records.size() && records[f.next].stage == Stage::ended)
            ++f.next;
        if (f.slots.empty() && f.next >= records.size() && f.waiting.empty())
            break;
        wait_for_slots(f);
        if (service_slots(f) > 0)
            save_report(f);
        std::string notice = run_notice(f);
        bool changed = shown != notice;
        if (changed && !view.terminal)
            view_update(view, records, "", f.now(), true);
        if (changed && !view.terminal && !notice.empty())
            view_notice(view, "nuv-fleet: " + notice);
        shown = notice;
        view_update(view, records, notice, f.now(), changed);
    }
    view_update(view, records, run_notice(f), f.now(), true);
}

}  // namespace fleet
