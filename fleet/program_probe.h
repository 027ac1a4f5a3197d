// fleet/program_probe.h: before any device is started, the program
// is run once up to its address screen and cancelled there, to learn the
// PC addresses it offers and that it runs at all. Nothing is sent to any
// device.
#pragma once

#include <string>
#include <vector>

namespace fleet {

struct ProbeResult {
    bool ok = false;
    std::string why;                     // when not ok
    std::string caption;                 // the address screen's: "NUV-730/720 Firmware Upgrade"
    std::string target_version;          // "Version 4.1.12(a)", as the screen says it
    std::vector<std::string> addresses;  // "Your IP Address", in order
};

ProbeResult probe_program(const std::string &program, double limit_seconds);

}  // namespace fleet
