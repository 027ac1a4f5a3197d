// common/protocol_events.h: the lines the program writes under the script
// front end (events and a dump's answer), read into records, and the record
// of a dump's answer: the one reader and the one set of records for
// nuv-fleet and the test driver. Their texts are quoted as in
// common/protocol_quoting.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class LineKind {
    open,     // open H T
    close,    // close H
    msgbox,   // msgbox H STYLE "caption" "text"
    range,    // range H ID LO..HI from=LO..HI at=P
    exit,     // exit CODE
    caption,  // caption H "text": the first line of a dump's answer
    control,  // control H ID CLASS "text" [range=LO..HI pos=P] [items=... sel=N] [focus]
    end,      // end H: the last line of a dump's answer
    error,    // error "command: why"
};

// One control of a dump's answer, as its control line gives it.
struct DumpControl {
    int id = 0;
    std::string window_class;
    std::string text;
    bool focus = false;
    bool has_range = false;  // a progress bar's range=LO..HI
    int range_low = 0, range_high = 0, position = 0;
    bool has_items = false;  // a list's items=..., which may hold no entry
    std::vector<std::string> items;
    int selection = -1;
};

// A dump's answer put together: the window's caption and its controls in
// the order of their lines. Which lines make it up, and what a line that
// does not fit means, is for the one who asked for the dump.
struct DumpAnswer {
    long handle = 0;
    std::string caption;
    std::vector<DumpControl> controls;

    // The first control with this id, or null.
    const DumpControl *find(int id) const;
};

// A progress bar's new range, and the range and position it had until
// then: once per range, so a driver learns that a screen's work ended and
// how far it got without asking for dumps.
struct RangeChange {
    int control_id = 0;
    int low = 0, high = 0;                    // the new range
    int from_low = 0, from_high = 0, at = 0;  // the one before, and where it stood

    // The bar had a range and had reached its end when the new one came.
    bool finished() const { return from_high > from_low && at == from_high; }
};

struct ProgramLine {
    LineKind kind = LineKind::error;
    long handle = 0;
    int template_id = 0;  // open
    unsigned style = 0;   // msgbox
    std::string caption;  // msgbox
    std::string text;     // msgbox, caption, error
    int code = 0;         // exit
    DumpControl control;  // control
    RangeChange range;    // range
};

// Reads one line (without its line break). False, with `why`, for a line
// that is none of the protocol's.
bool parse_program_line(std::string_view line, ProgramLine &out, std::string &why);
