// fleet/system_start.h: what nuv-fleet sets up of its system before
// anything else, and puts back at its end. On Linux nothing needs it (the
// arguments are taken as given). On Windows: Winsock 2, the arguments in
// UTF-8 (read from the system's own UTF-16 command line, so a path in any
// script is kept), and a console's output code page set to UTF-8, so that
// the device's texts show as they are spelled; it is put back at the end.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// The program's arguments, argv[0] first, as UTF-8; false with `why` when
// the system cannot be set up.
bool start_system(int argc, char **argv, std::vector<std::string> &arguments, std::string &why);

// Puts back what start_system (and the view, console.h) changed.
void end_system();

}  // namespace fleet
