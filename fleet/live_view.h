// fleet/live_view.h: the live view on the terminal: a row per device
// with its state and a summary line, redrawn in place; plain progress
// lines instead when the output is not a terminal.
#pragma once

#include <string>
#include <vector>

#include "fleet/device_record.h"

namespace fleet {

// A view of another kind than the terminal's (nuv-fleet's window): given
// every update, with the run's notice as `status`, instead of a drawing.
using ViewSink = void (*)(void *context, const std::vector<DeviceRecord> &records,
                          const std::string &status, double now);

struct LiveView {
    ViewSink sink = nullptr;  // set after view_start; the terminal is then left alone
    void *sink_context = nullptr;
    int fd = 1;
    bool terminal = false;
    int lines_drawn = 0;  // of the frame on the screen now
    double last_draw = -1;
    std::vector<std::string> announced;  // plain lines: what was last said of each device
};

// Decides between the two kinds of output by whether `fd` is a terminal.
void view_start(LiveView &view, int fd);
// Draws the frame (at most five times a second unless `force`) or writes
// the progress lines of what changed. `status` is the summary line's end.
void view_update(LiveView &view, const std::vector<DeviceRecord> &records,
                 const std::string &status, double now, bool force);
// A line about the run as a whole (a stop, the brake, the canary), for the
// plain progress lines; broken at blanks to the output's width.
void view_notice(LiveView &view, const std::string &line);
// Takes the frame off the screen, for the table of results in its place.
void view_finish(LiveView &view);

// One device's row: address, PC address, state, detail, time (for the
// tests too); in at most `width` columns when it is not 0, the detail cut
// and the PC address left out first.
std::string view_row(const DeviceRecord &record, double now, std::size_t width = 0);
// The summary: how many devices are in each state, and the time so far.
std::string view_summary(const std::vector<DeviceRecord> &records, double now);

}  // namespace fleet
