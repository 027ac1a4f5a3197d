// fleet/screen_events.h: the program's lines (events and a dump's answer),
// written for the device driver by the side that watches the program's
// screens itself: on Windows nuv-fleet sees the real dialogs from outside
// and tells the driver what it saw in the lines that the program writes
// under the automation protocol elsewhere, so that one driver serves both.
// Each line ends with its line break; common/protocol_events reads them.
#pragma once

#include <string>
#include <string_view>

#include "common/protocol_events.h"

namespace fleet {

std::string open_line(long handle, int template_id);
std::string close_line(long handle);
std::string msgbox_line(long handle, unsigned style, std::string_view caption,
                        std::string_view text);
std::string range_line(long handle, const RangeChange &change);
std::string exit_line(long code);
// The answer to a command that could not be carried out: the command and why.
std::string error_line(std::string_view command, std::string_view why);
// caption, a control line per control, end.
std::string dump_lines(const DumpAnswer &answer);

}  // namespace fleet
