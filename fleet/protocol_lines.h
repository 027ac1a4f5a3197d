// fleet/protocol_lines.h: the automation protocol from the driving
// side: the lines the program writes, read into records, and the commands
// written to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/program_lines.h"

namespace fleet {

// The reader of the program's lines is shared with the test driver.
using ::LineKind;
using ::parse_program_line;
using ::ProgramLine;

// One control of a dump's answer.
struct DumpControl {
    int id = 0;
    std::string window_class;
    std::string text;
    bool has_range = false;
    int range_low = 0, range_high = 0, position = 0;
    std::vector<std::string> items;
    int selection = -1;
};

struct Dump {
    long handle = 0;
    std::string caption;
    std::vector<DumpControl> controls;

    // The first control with this id, or null.
    const DumpControl *control(int id) const;
};

// Commands; each ends with its line break.
std::string command_dump(long handle);
std::string command_click(long handle, int id);
std::string command_type(long handle, int id, std::string_view text);
std::string command_select(long handle, int id, int index);
std::string command_press(long handle, int id);

}  // namespace fleet
