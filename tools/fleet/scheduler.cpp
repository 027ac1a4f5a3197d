// tools/fleet/scheduler.cpp: the slots, the poll loop over every child,
// and the Ctrl-C levels.
#include "tools/fleet/scheduler.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

#include "tools/fleet/child_process.h"
#include "tools/fleet/pc_route.h"
#include "tools/fleet/report.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoopMs = 50;  // the longest poll: ticks and frames are due this often

// The self-pipe: the handler writes one byte to end 1, and poll_children watches end 0, so signals
// are acted on in the loop, not in the handler.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int number)
{
    // Only write is called here, and errno is restored so the interrupted code sees its own value.
    // SIGINT writes 'i', SIGTERM or SIGHUP write 't'; with the pipe non-blocking, a full pipe
    // drops the byte instead of blocking.
    int saved = errno;
    char byte = number == SIGINT ? 'i' : 't';
    ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// One running child and its protocol run. Each slot sits behind a unique_ptr, so erasing one slot
// does not move the others.
struct Slot {
    std::size_t index = 0;  // of the record
    Child child;
    DeviceRun run;
    std::string transcript;  // with --log-dir: both directions and standard error
    // Set once kill_child is called, so each of the three kill paths kills a child at most once.
    bool killed = false;
    // -1 until the child's output closes; child_ended counts the kill grace from this time.
    double output_ended_at = -1;
};

// Levels in rising order; the < and >= comparisons in raise_stop rely on it.
enum class StopLevel { none, finish_running, cancel_running, kill_running };

struct Fleet {
    Fleet(std::vector<DeviceRecord> &r, const FleetSettings &s, LiveView &v)
        : records(r), settings(s), view(v)
    {}
    std::vector<DeviceRecord> &records;
    const FleetSettings &settings;
    LiveView &view;
    Clock::time_point started = Clock::now();
    std::vector<std::unique_ptr<Slot>> slots;
    // Index of the first record not yet started; every record before it is running or ended.
    std::size_t next = 0;
    StopLevel stop = StopLevel::none;

    // Seconds since this Fleet was made, the time passed to start_run, tick and finish_run.
    double now() const { return std::chrono::duration<double>(Clock::now() - started).count(); }
};

std::string log_name(const DeviceRecord &r)
{
    return std::to_string(r.entry.line) + "-" + r.entry.address + ".log";
}

void write_transcript(const Fleet &f, const Slot &slot)
{
    if (f.settings.log_dir.empty())
        return;
    std::string path = f.settings.log_dir + "/" + log_name(f.records[slot.index]);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A log that cannot be opened, or a write that fails other than with EINTR, is given up
    // silently and does not change the device's outcome.
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < slot.transcript.size()) {
        ssize_t n = write(fd, slot.transcript.data() + done, slot.transcript.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    close(fd);
}

void start_next(Fleet &f)
{
    // The record is taken before next moves on; slot->index keeps that record's place.
    DeviceRecord &record = f.records[f.next];
    auto slot = std::make_unique<Slot>();
    slot->index = f.next++;
    double now = f.now();
    // The run is started before the child, so a failed start can be finished at once with status
    // 127; the record then ends with no slot.
    start_run(slot->run, record, f.settings.driver, now);
    // Without a PC address option, each device gets the local address that routes toward it.
    if (f.settings.driver.pc_address.empty())
        slot->run.route_address = pc_address_toward(record.entry.address);
    std::string why;
    if (!start_child({f.settings.program}, slot->child, why)) {
        record.reason = "cannot start " + why;
        finish_run(slot->run, 127, false, now);
        return;
    }
    f.slots.push_back(std::move(slot));
}

void send_commands(Fleet &f, Slot &slot)
{
    if (slot.run.outbox.empty())
        return;
    if (!f.settings.log_dir.empty()) {
        // Each outbox line is logged after "> "; a last piece without a newline is logged too.
        std::size_t at = 0;
        while (at < slot.run.outbox.size()) {
            std::size_t end = slot.run.outbox.find('\n', at);
            slot.transcript += "> " + slot.run.outbox.substr(at, end - at) + "\n";
            at = end == std::string::npos ? slot.run.outbox.size() : end + 1;
        }
    }
    // The bytes go to the child's own outbox; flush_child_input writes them when the pipe takes
    // them.
    send_to_child(slot.child, slot.run.outbox);
    slot.run.outbox.clear();
}

void take_output(Fleet &f, Slot &slot, double now)
{
    std::vector<std::string> lines;
    // False once the child's output has closed; any lines read before that are still taken.
    bool open = read_child_lines(slot.child, lines);
    for (const std::string &line : lines) {
        if (!f.settings.log_dir.empty())
            slot.transcript += "< " + line + "\n";
        take_line(slot.run, line, now);
    }
    // Only the first sight of a closed output sets the time, so the grace is not restarted.
    if (!open && slot.output_ended_at < 0)
        slot.output_ended_at = now;
    read_child_errors(slot.child, f.settings.log_dir.empty() ? nullptr : &slot.transcript);
}

// The end of a child: its output is over and it has been reaped. A child
// that closed its output but lingers is killed after the grace time.
bool child_ended(Fleet &f, Slot &slot, double now)
{
    // A non-negative out_fd means the output is still open, so the child is not checked yet.
    if (slot.child.out_fd >= 0)
        return false;
    if (!reap_child(slot.child)) {
        // Not reaped yet: once kill_grace seconds have passed since the output ended, the child is
        // killed, once.
        if (now - slot.output_ended_at > f.settings.driver.kill_grace && !slot.killed) {
            kill_child(slot.child);
            slot.killed = true;
        }
        return false;
    }
    // Standard error is read once more after reaping so its last text reaches the transcript
    // before the pipes close.
    read_child_errors(slot.child, f.settings.log_dir.empty() ? nullptr : &slot.transcript);
    close_child(slot.child);
    return true;
}

void finish_slot(Fleet &f, Slot &slot, double now)
{
    // The status and signal flag come from the reaped child; protocol errors are logged after the
    // exit status.
    finish_run(slot.run, slot.child.status, slot.child.signalled, now);
    if (!f.settings.log_dir.empty()) {
        slot.transcript += "= exit status " + std::to_string(slot.child.status) + "\n";
        for (const std::string &e : slot.run.protocol_errors)
            slot.transcript += "= protocol: " + e + "\n";
    }
    write_transcript(f, slot);
}

void raise_stop(Fleet &f, StopLevel level)
{
    // Levels only rise; a repeat or a lower level does nothing.
    if (level <= f.stop)
        return;
    f.stop = level;
    double now = f.now();
    if (level >= StopLevel::finish_running) {
        // Every level marks the records not yet started as ended and not_started and moves next
        // past them, so no new child starts.
        for (std::size_t i = f.next; i < f.records.size(); ++i) {
            f.records[i].stage = Stage::ended;
            f.records[i].outcome = Outcome::not_started;
        }
        f.next = f.records.size();
    }
    for (auto &slot : f.slots) {
        // Cancel asks each run to stop through the protocol. Kill appends its reason after any
        // earlier one with "; ", marks the run as stopped by the person, and kills the child.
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

void take_signals(Fleet &f)
{
    char bytes[16];
    // The pipe is non-blocking, so read returns at once, and an n of -1 leaves the loop empty. Up
    // to 16 signals are handled per call; any more wait for the next poll.
    ssize_t n = read(g_signal_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
        // SIGTERM or SIGHUP goes straight to cancelling, or keeps a higher level; each Ctrl-C goes
        // up one level: finish, cancel, kill.
        if (bytes[i] == 't')
            raise_stop(f, std::max(f.stop, StopLevel::cancel_running));
        else if (f.stop == StopLevel::none)
            raise_stop(f, StopLevel::finish_running);
        else if (f.stop == StopLevel::finish_running)
            raise_stop(f, StopLevel::cancel_running);
        else
            raise_stop(f, StopLevel::kill_running);
    }
}

std::string stop_status(const Fleet &f)
{
    switch (f.stop) {
    case StopLevel::none: return "";
    case StopLevel::finish_running:
        return "stopping: no new starts; the running finish (Ctrl-C again cancels them)";
    case StopLevel::cancel_running: return "cancelling the running (Ctrl-C again kills them)";
    case StopLevel::kill_running: return "killing the running";
    }
    return "";
}

void poll_children(Fleet &f)
{
    std::vector<pollfd> fds;
    // The signal pipe is always fds[0], which the check after poll relies on.
    fds.push_back({g_signal_pipe[0], POLLIN, 0});
    for (auto &slot : f.slots) {
        Child &c = slot->child;
        if (c.out_fd >= 0)
            fds.push_back({c.out_fd, POLLIN, 0});
        if (c.err_fd >= 0)
            fds.push_back({c.err_fd, POLLIN, 0});
        // A child's input is watched only while bytes are waiting; a writable pipe would otherwise
        // wake poll at once on every pass.
        if (c.in_fd >= 0 && !c.outbox.empty())
            fds.push_back({c.in_fd, POLLOUT, 0});
    }
    // Only the signal pipe's result is checked: every slot is serviced after each poll anyway, at
    // least every kLoopMs.
    poll(fds.data(), fds.size(), kLoopMs);
    if ((fds[0].revents & POLLIN) != 0)
        take_signals(f);
}

// Returns how many devices ended in this pass.
int service_slots(Fleet &f)
{
    double now = f.now();
    int ended = 0;
    // Per slot in order: read its output, tick the run, kill if the run asked for it, send its
    // commands and flush them, then check whether it ended. An ended slot is erased and i is not
    // advanced, so the next slot takes its index.
    for (std::size_t i = 0; i < f.slots.size();) {
        Slot &slot = *f.slots[i];
        take_output(f, slot, now);
        tick(slot.run, now);
        if (slot.run.kill_wanted && !slot.killed) {
            kill_child(slot.child);
            slot.killed = true;
        }
        send_commands(f, slot);
        flush_child_input(slot.child);
        if (child_ended(f, slot, now)) {
            finish_slot(f, slot, now);
            f.slots.erase(f.slots.begin() + static_cast<long>(i));
            ++ended;
            continue;
        }
        ++i;
    }
    return ended;
}

// The report so far, after each device's end: a run cut short by a power
// cut or a kill still leaves what was done. Its failure is told at the end.
void save_report(Fleet &f)
{
    // With an empty report_path nothing is saved during the run; the write's error is dropped
    // here.
    if (f.settings.report_path.empty())
        return;
    std::string why;
    write_report(f.settings.report_path, f.records, f.settings.driver.mode, why);
}

}  // namespace

bool install_stop_signals(std::string &why)
{
    // Both ends close on exec, so children do not inherit them, and are non-blocking for the
    // handler and for take_signals.
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A child that has ended leaves its input pipe without a reader.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // With SIGPIPE ignored, a write to such a pipe fails with EPIPE instead of ending nuv-fleet.
    sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

void run_fleet(std::vector<DeviceRecord> &records, const FleetSettings &settings, LiveView &view)
{
    Fleet f(records, settings, view);
    StopLevel shown = StopLevel::none;
    for (;;) {
        // Free slots are filled only while no stop was asked for; a start that fails adds no slot,
        // so the loop goes on to the next record.
        while (f.stop == StopLevel::none && f.next < records.size() &&
               static_cast<int>(f.slots.size()) < settings.parallel)
            start_next(f);
        // The run ends when no child runs and every record was started or marked not started.
        if (f.slots.empty() && f.next >= records.size())
            break;
        poll_children(f);
        // The report is saved after any pass in which a device ended.
        if (service_slots(f) > 0)
            save_report(f);
        bool changed = shown != f.stop;
        // When the view is not a terminal, a change of stop level forces a full update and writes
        // the stop status as a plain line to the view's fd.
        if (changed && !view.terminal)
            view_update(view, records, "", f.now(), true);
        if (changed && !view.terminal && f.stop != StopLevel::none) {
            std::string line = "nuv-fleet: " + stop_status(f) + "\n";
            ssize_t ignored = write(view.fd, line.data(), line.size());
            (void)ignored;
        }
        shown = f.stop;
        view_update(view, records, stop_status(f), f.now(), changed);
    }
    // A last forced update shows the final state of every record.
    view_update(view, records, stop_status(f), f.now(), true);
}

}  // namespace fleet
