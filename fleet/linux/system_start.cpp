// fleet/linux/system_start.cpp: on Linux nuv-fleet takes its arguments as
// given and changes nothing of the system to start.
#include "fleet/system_start.h"

namespace fleet {

bool start_system(int argc, char **argv, std::vector<std::string> &arguments, std::string &)
{
    arguments.assign(argv, argv + argc);
    return true;
}

void end_system() {}

}  // namespace fleet
