// simulator/command_line.h: the simulated device's command line.
#pragma once

#include "simulator/options.h"

namespace sim {

constexpr int kParsed = 0;
constexpr int kHelpShown = 1;
constexpr int kBadOptions = 2;

// Fills `options` from argv, as GNU tools read theirs (--opt VALUE or
// --opt=VALUE, an unambiguous beginning of a name, "--" ends the options;
// the simulator takes no other arguments). kHelpShown after --help or
// --version (printed on stdout); kBadOptions after the reason and
// "Try 'nuv-device-sim --help'." on stderr.
int parse_options(int argc, char **argv, Options &options);

}  // namespace sim
