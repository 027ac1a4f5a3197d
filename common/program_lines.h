// common/program_lines.h: the lines the program writes under the script
// front end (events and a dump's answer), read into records: the one reader
// for nuv-fleet and the test driver. Their texts are quoted as in
// common/protocol_text.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class LineKind {
    open,     // open H T
    close,    // close H
    msgbox,   // msgbox H STYLE "caption" "text"
    exit,     // exit CODE
    caption,  // caption H "text": the first line of a dump's answer
    control,  // control H ID CLASS "text" [range=LO..HI pos=P] [items=... sel=N] [focus]
    end,      // end H: the last line of a dump's answer
    error,    // error "command: why"
};

struct ProgramLine {
    LineKind kind = LineKind::error;
    long handle = 0;
    int template_id = 0;  // open
    unsigned style = 0;   // msgbox
    std::string caption;  // msgbox
    std::string text;     // msgbox, caption, control, error
    int code = 0;         // exit
    int control_id = 0;   // control
    std::string window_class;
    bool has_range = false;
    int range_low = 0, range_high = 0, position = 0;
    bool has_items = false;
    std::vector<std::string> items;
    int selection = -1;
    bool focus = false;
};

// Reads one line (without its line break). False, with `why`, for a line
// that is none of the protocol's.
bool parse_program_line(std::string_view line, ProgramLine &out, std::string &why);
