// fleet/protocol_commands.h: the automation protocol from the driving
// side: the lines the program writes, read into records, and the commands
// written to it.
#pragma once

#include <string>
#include <string_view>

#include "common/protocol_events.h"

namespace fleet {

// The reader of the program's lines, and the records it fills, are shared
// with the test driver.
using ::DumpControl;
using ::LineKind;
using ::parse_program_line;
using ::ProgramLine;
using Dump = ::DumpAnswer;

// Commands; each ends with its line break.
std::string command_dump(long handle);
std::string command_click(long handle, int id);
std::string command_type(long handle, int id, std::string_view text);
std::string command_select(long handle, int id, int index);
std::string command_press(long handle, int id);

}  // namespace fleet
