// fleet/program_probe.cpp: one short run of the program to its
// address screen: Continue, a dump, Cancel.
#include "fleet/program_probe.h"

#include <chrono>

#include "fleet/child_process.h"
#include "fleet/protocol_commands.h"
#include "upgrader_ids.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOk = 1;
constexpr int kCancel = 2;

// Holds the state that take carries from one line to the next. address_screen is the handle of the
// screen that was asked for a dump. reading_dump stays true from that screen's caption line to its
// end line. cancelled keeps Cancel from being sent twice.
struct Probe {
    ProbeResult result;
    long address_screen = 0;
    bool cancelled = false;
    bool reading_dump = false;
};

// A warning screen is accepted with OK. An address screen (phone or adapter) is asked for a dump,
// so its caption and controls arrive as later lines.
void take(Probe &p, Child &child, const ProgramLine &line)
{
    switch (line.kind) {
    case LineKind::open:
        if (line.template_id == IDD_WARNING) {
            send_to_child(child, command_click(line.handle, kOk));
        } else if (line.template_id == IDD_PHONE_ADDRESS ||
                   line.template_id == IDD_ADAPTER_ADDRESS) {
            p.address_screen = line.handle;
            send_to_child(child, command_dump(line.handle));
        }
        break;
    case LineKind::caption:
        // A caption of any other window stops the reading, so that window's controls never fill
        // the result.
        p.reading_dump = line.handle == p.address_screen;
        if (p.reading_dump)
            p.result.caption = line.text;
        break;
    case LineKind::control:
        if (!p.reading_dump)
            break;
        if (line.control.id == IDC_LOCAL_ADDRESS)
            p.result.addresses = line.control.items;
        if (line.control.id == IDC_VERSION_LINE)
            p.result.target_version = line.control.text;
        break;
    case LineKind::end:
        // The first whole dump of the address screen sets ok and clicks Cancel there. Any later
        // end lines then change nothing.
        if (p.reading_dump && !p.cancelled) {
            p.reading_dump = false;
            p.cancelled = true;
            p.result.ok = true;
            send_to_child(child, command_click(line.handle, kCancel));
        }
        break;
    case LineKind::msgbox:
        // The program stopped before its address screen (an image it
        // refuses, no sockets): its own words say why.
        if (p.result.why.empty())
            p.result.why = line.caption + ": " + line.text;
        // Each message box is still pressed, so the program can go on or end; only the first one's
        // words were kept.
        send_to_child(child, command_press(line.handle, kOk));
        break;
    default: break;
    }
}

}  // namespace

// Lines are taken until the program closes its output or the limit passes. For example, a limit of
// 2.5 gives a deadline 2500 ms from now.
ProbeResult probe_program(const std::string &program, double limit_seconds)
{
    Probe p;
    Child child;
    std::string why;
    if (!start_child({program}, child, why)) {
        p.result.why = "cannot start " + why;
        return p.result;
    }
    auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(limit_seconds * 1000));
    bool output_open = true;
    std::vector<Child *> waited = {&child};
    while (output_open && Clock::now() < deadline) {
        // A Ctrl-C now is the run's to take once it starts.
        wait_for_children(waited, 50, false);
        std::vector<std::string> lines;
        output_open = read_child_lines(child, lines);
        read_child_errors(child, nullptr);
        for (const std::string &text : lines) {
            ProgramLine line;
            std::string unreadable;
            // A line that cannot be read is passed over.
            if (parse_program_line(text, line, unreadable))
                take(p, child, line);
        }
        // The commands that take sent in this turn are flushed before the next wait.
        flush_child_input(child);
    }
    // If output is still open at the deadline, the program is killed and the probe fails, even
    // when a dump was already read.
    if (output_open) {
        kill_child(child);
        if (p.result.why.empty())
            p.result.why = program + " did not show its address screen within the time limit";
        p.result.ok = false;
    }
    // There are up to 200 short waits for the exit before it is killed.
    for (int i = 0; i < 200 && !reap_child(child); ++i)
        wait_for_children({}, 10, false);
    // Ended at once by its system; one that outlives even that is left
    // behind rather than holding up the run for good.
    if (!child.reaped) {
        kill_child(child);
        for (int i = 0; i < 500 && !reap_child(child); ++i)
            wait_for_children({}, 10, false);
    }
    close_child(child);
    // With no reason yet, the reason becomes the exit status and the tail of its error output,
    // without trailing line breaks.
    if (!p.result.ok && p.result.why.empty()) {
        std::string tail = child.error_tail;
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r'))
            tail.pop_back();
        p.result.why = program + " ended before its address screen (status " +
                       std::to_string(child.status) + ")" + (tail.empty() ? "" : ": " + tail);
    }
    return p.result;
}

}  // namespace fleet
