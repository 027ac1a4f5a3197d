// fleet/live_view.cpp: drawing the live view, or writing its plain
// progress lines.
#include "fleet/live_view.h"

#include <algorithm>
#include <cstdio>

#include "common/visible_text.h"
#include "fleet/console.h"
#include "fleet/text_fit.h"

namespace fleet {

namespace {

constexpr double kFrameInterval = 0.2;
// The detail's room before the PC address is shown beside it.
constexpr std::size_t kDetailRoom = 40;

std::string first_line(const std::string &t)
{
    std::size_t end = t.find_first_of("\r\n");
    return end == std::string::npos ? t : t.substr(0, end);
}

// The state as the view names it: the stage while running, then the
// outcome in the words of the report.
std::string state_word(const DeviceRecord &r)
{
    if (r.stage != Stage::ended)
        return stage_name(r.stage);
    return outcome_name(r.outcome);
}

std::string detail(const DeviceRecord &r)
{
    char text[96];
    if (r.stage == Stage::uploading && r.percent >= 0) {
        if (r.bytes_total > 0)
            std::snprintf(text, sizeof text, "%3d%%  %ld/%ld bytes", r.percent, r.bytes_done,
                          r.bytes_total);
        else
            std::snprintf(text, sizeof text, "%3d%%", r.percent);
        return text;
    }
    if (r.stage == Stage::flashing && r.percent >= 0) {
        std::snprintf(text, sizeof text, "%3d%%", r.percent);
        return text;
    }
    if (r.stage == Stage::confirm || (r.stage != Stage::ended && r.have_info))
        return visible_text(r.product_name + " " + r.software_version);
    if (r.stage != Stage::ended)
        return "";
    if (r.resumed)
        return "from the earlier report";
    if (r.outcome == Outcome::upgraded)
        return visible_text(r.software_version + " -> " + r.version_after);
    if (r.outcome == Outcome::read)
        return visible_text(r.product_name + " " + r.software_version);
    std::string why = first_line(r.failure_text);
    if (!r.reason.empty())
        why = why.empty() ? r.reason : r.reason + " (" + why + ")";
    return visible_text(why);
}

std::string elapsed(const DeviceRecord &r, double now)
{
    if (r.started_at < 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%6.1f s",
                  r.stage == Stage::ended ? r.seconds : now - r.started_at);
    return text;
}

// The terminal's rows, or 24 when it will not say.
int terminal_rows(int fd)
{
    int columns = 0, rows = 0;
    return console_size(fd, columns, rows) ? rows : 24;
}

// Which rows fit: all when they do; else the running ones first, then the
// failed, then the rest, in list order, with a line for those left out.
std::vector<std::size_t> rows_shown(const std::vector<DeviceRecord> &records, int room)
{
    std::vector<std::size_t> shown;
    if (static_cast<int>(records.size()) <= room) {
        for (std::size_t i = 0; i < records.size(); ++i)
            shown.push_back(i);
        return shown;
    }
    auto rank = [](const DeviceRecord &r) {
        if (r.stage != Stage::ended && r.stage != Stage::queued)
            return 0;
        if (r.stage == Stage::ended && r.outcome != Outcome::upgraded && r.outcome != Outcome::read)
            return 1;
        return 2;
    };
    std::vector<bool> take(records.size(), false);
    int left = room - 1;
    for (int level = 0; level < 3 && left > 0; ++level)
        for (std::size_t i = 0; i < records.size() && left > 0; ++i)
            if (!take[i] && rank(records[i]) == level) {
                take[i] = true;
                --left;
            }
    for (std::size_t i = 0; i < records.size(); ++i)
        if (take[i])
            shown.push_back(i);
    return shown;
}

// The lines of `text` (each ending in '\n').
int line_count(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void draw_frame(LiveView &view, const std::vector<DeviceRecord> &records, const std::string &status,
                double now)
{
    // One column short of the width: a line that fills the last column
    // leaves some terminals' cursor on the next line, and the frame's count
    // of its lines would be off.
    std::size_t room = output_width(view.fd) - 1;
    std::string footer = fit_lines(view_summary(records, now), room);
    if (!status.empty())
        footer += fit_lines(status, room);
    std::vector<std::size_t> shown =
        rows_shown(records, terminal_rows(view.fd) - 1 - line_count(footer));
    std::string frame;
    if (view.lines_drawn > 0)
        frame += "\r\x1b[" + std::to_string(view.lines_drawn) + "A";
    frame += "\x1b[J";
    for (std::size_t i : shown)
        frame += view_row(records[i], now, room) + "\n";
    if (shown.size() < records.size())
        frame += cut_to("  ... " + std::to_string(records.size() - shown.size()) +
                            " more not shown (the terminal is too small)",
                        room) +
                 "\n";
    frame += footer;
    view.lines_drawn = line_count(frame);
    write_text(view.fd, frame);
}

// What a plain progress line says of a device: its state, and the upload
// in quarters, so a log gets a few lines per device, not hundreds.
std::string plain_state(const DeviceRecord &r)
{
    std::string state = state_word(r);
    if (r.stage == Stage::uploading && r.percent >= 0)
        return state + " " + std::to_string(r.percent / 25 * 25) + "%";
    if (r.stage == Stage::ended) {
        std::string d = detail(r);
        return d.empty() ? state : state + ": " + d;
    }
    return state;
}

void write_plain(LiveView &view, const std::vector<DeviceRecord> &records, double now)
{
    view.announced.resize(records.size());
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DeviceRecord &r = records[i];
        if (r.stage == Stage::queued)
            continue;
        // The PC address once the address screen has been passed: a change
        // of it (the program's offer taken) is announced too.
        std::string state = plain_state(r);
        if (!r.pc_address.empty())
            state = "via " + r.pc_address + "  " + state;
        if (state == view.announced[i])
            continue;
        view.announced[i] = state;
        char time[32];
        std::snprintf(time, sizeof time, "%7.1f s  ", now);
        out += time + pad_to(r.entry.address, 16) + " " + state + "\n";
    }
    write_text(view.fd, out);
}

}  // namespace

std::string view_row(const DeviceRecord &r, double now, std::size_t width)
{
    if (width == 0)
        return "  " + pad_to(r.entry.address, 16) + pad_to(r.pc_address, 16) +
               pad_to(state_word(r), 16) + pad_to(detail(r), 40) + elapsed(r, now);
    // The address, the state and the time keep their place; the detail
    // takes what is left, and the PC address only where the detail keeps
    // enough beside it.
    const std::size_t fixed = 2 + 16 + 16 + 1 + 8;
    std::size_t left = width > fixed ? width - fixed : 0;
    bool pc = left >= kDetailRoom + 16;
    std::size_t room = pc ? left - 16 : left;
    std::string row = "  " + pad_to(r.entry.address, 16) + (pc ? pad_to(r.pc_address, 16) : "") +
                      pad_to(state_word(r), 16) + pad_to(cut_to(detail(r), room), room) + " " +
                      elapsed(r, now);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return cut_to(row, width);
}

std::string view_summary(const std::vector<DeviceRecord> &records, double now)
{
    int running = 0, queued = 0;
    int ended[kOutcomeCount] = {};
    for (const DeviceRecord &r : records) {
        if (r.stage == Stage::queued)
            ++queued;
        else if (r.stage != Stage::ended)
            ++running;
        else
            ++ended[static_cast<int>(r.outcome)];
    }
    char text[160];
    std::snprintf(text, sizeof text, "%zu devices: %d running, %d queued", records.size(), running,
                  queued);
    std::string out = text;
    // The devices that have ended, in the words of the report.
    constexpr Outcome kOrder[] = {Outcome::upgraded,    Outcome::unconfirmed,
                                  Outcome::read,        Outcome::current,
                                  Outcome::skipped,     Outcome::delivered,
                                  Outcome::failed,      Outcome::cancelled,
                                  Outcome::not_started, Outcome::password_needed,
                                  Outcome::no_answer};
    for (Outcome o : kOrder)
        if (ended[static_cast<int>(o)] > 0)
            out += ", " + std::to_string(ended[static_cast<int>(o)]) + " " + outcome_name(o);
    std::snprintf(text, sizeof text, "  %.1f s", now);
    return out + text;
}

void view_start(LiveView &view, int fd)
{
    view = LiveView{};
    view.fd = fd;
    view.terminal = redraws_in_place(fd);
}

void view_update(LiveView &view, const std::vector<DeviceRecord> &records,
                 const std::string &status, double now, bool force)
{
    if (view.sink != nullptr) {
        if (!force && view.last_draw >= 0 && now - view.last_draw < kFrameInterval)
            return;
        view.last_draw = now;
        view.sink(view.sink_context, records, status, now);
        return;
    }
    if (!view.terminal) {
        write_plain(view, records, now);
        return;
    }
    if (!force && view.last_draw >= 0 && now - view.last_draw < kFrameInterval)
        return;
    view.last_draw = now;
    draw_frame(view, records, status, now);
}

void view_notice(LiveView &view, const std::string &line)
{
    if (view.sink != nullptr)
        return;  // the notice comes as the update's status
    write_text(view.fd, fit_lines(line, output_width(view.fd)));
}

void view_finish(LiveView &view)
{
    if (view.sink != nullptr)
        return;
    if (view.terminal && view.lines_drawn > 0)
        write_text(view.fd, "\r\x1b[" + std::to_string(view.lines_drawn) + "A\x1b[J");
    view.lines_drawn = 0;
}

}  // namespace fleet
