// fleet/screen_events.cpp: the program's lines in the spelling of its
// script front end, texts quoted by common/protocol_quoting.
#include "fleet/screen_events.h"

#include <cstdio>

#include "common/protocol_quoting.h"

namespace fleet {

namespace {

// Writes a closed interval as low..high, so 0 and 100 give "0..100"; both a control's range and a
// range change's old and new bounds use it.
std::string span(int low, int high) { return std::to_string(low) + ".." + std::to_string(high); }

// Handle, id, class and quoted text come first on every control line; the optional parts follow in
// a fixed order (range with position, then items with selection, then focus), each only when the
// control has it.
std::string control_line(long handle, const DumpControl &c)
{
    std::string line = "control " + std::to_string(handle) + " " + std::to_string(c.id) + " " +
                       c.window_class + " " + protocol_quote(c.text);
    if (c.has_range)
        line += " range=" + span(c.range_low, c.range_high) + " pos=" + std::to_string(c.position);
    if (c.has_items) {
        line += " items=";
        // Items are joined by commas with no blanks, each quoted on its own; an empty list still
        // writes "items=" and then the selection.
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            if (i > 0)
                line += ',';
            line += protocol_quote(c.items[i]);
        }
        line += " sel=" + std::to_string(c.selection);
    }
    if (c.focus)
        line += " focus";
    return line + "\n";
}

}  // namespace

std::string open_line(long handle, int template_id)
{
    return "open " + std::to_string(handle) + " " + std::to_string(template_id) + "\n";
}

std::string close_line(long handle) { return "close " + std::to_string(handle) + "\n"; }

std::string msgbox_line(long handle, unsigned style, std::string_view caption,
                        std::string_view text)
{
    char hex[16];
    // The style goes out as lowercase hex with no 0x, so a style of 0x24 is written "24"; 16 bytes
    // hold any unsigned of 32 bits with its terminator.
    std::snprintf(hex, sizeof hex, "%x", style);
    return "msgbox " + std::to_string(handle) + " " + hex + " " + protocol_quote(caption) + " " +
           protocol_quote(text) + "\n";
}

std::string range_line(long handle, const RangeChange &change)
{
    return "range " + std::to_string(handle) + " " + std::to_string(change.control_id) + " " +
           span(change.low, change.high) + " from=" + span(change.from_low, change.from_high) +
           " at=" + std::to_string(change.at) + "\n";
}

std::string exit_line(long code) { return "exit " + std::to_string(code) + "\n"; }

// The command and the reason travel as one quoted text, so "click" and "bad window handle" become
// the quoted "click: bad window handle".
std::string error_line(std::string_view command, std::string_view why)
{
    std::string text(command);
    text += ": ";
    text += why;
    return "error " + protocol_quote(text) + "\n";
}

// The handle is repeated on the caption line, on each control line and on the end line, so every
// line of the answer names its window.
std::string dump_lines(const DumpAnswer &answer)
{
    std::string lines =
        "caption " + std::to_string(answer.handle) + " " + protocol_quote(answer.caption) + "\n";
    for (const DumpControl &c : answer.controls)
        lines += control_line(answer.handle, c);
    return lines + "end " + std::to_string(answer.handle) + "\n";
}

}  // namespace fleet
