// fleet/protocol_commands.cpp: the commands written to the program, with the
// protocol's own quoting (common/protocol_quoting); its lines are read by
// common/protocol_events.
#include "fleet/protocol_commands.h"

#include "common/protocol_quoting.h"

namespace fleet {

std::string command_dump(long handle) { return "dump " + std::to_string(handle) + "\n"; }

std::string command_click(long handle, int id)
{
    return "click " + std::to_string(handle) + " " + std::to_string(id) + "\n";
}

std::string command_type(long handle, int id, std::string_view text)
{
    return "type " + std::to_string(handle) + " " + std::to_string(id) + " " +
           protocol_quote(text) + "\n";
}

std::string command_select(long handle, int id, int index)
{
    return "select " + std::to_string(handle) + " " + std::to_string(id) + " " +
           std::to_string(index) + "\n";
}

std::string command_press(long handle, int id)
{
    return "press " + std::to_string(handle) + " " + std::to_string(id) + "\n";
}

}  // namespace fleet
