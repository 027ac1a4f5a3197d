// fleet/screen_commands.h: the commands the device driver writes for a
// program (protocol_commands.h), read back into records, for the side that
// carries them out itself: on Windows nuv-fleet acts on the program's real
// dialogs from outside, as a person would.
#pragma once

#include <string>
#include <string_view>

namespace fleet {

enum class CommandVerb { dump, click, type, select, key, press };

enum class CommandKey { enter, escape };

struct ScreenCommand {
    CommandVerb verb = CommandVerb::dump;
    long handle = 0;
    int id = 0;        // click, type, select, press
    std::string text;  // type
    int index = 0;     // select
    CommandKey key = CommandKey::enter;
};

// Reads one command line (without its line break). False with `why` in
// the words the program's own reader uses ("unknown command", "usage:
// click H ID", "bad window handle", ...).
bool parse_screen_command(std::string_view line, ScreenCommand &out, std::string &why);

}  // namespace fleet
