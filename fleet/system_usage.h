// fleet/system_usage.h: the parts of nuv-fleet --help that differ per
// system, each whole lines: how discover looks, its sweep's options, what
// counts as Ctrl-C, what an upgrade needs to serve the firmware, and where
// to read more (with what differs on that system).
#pragma once

namespace fleet {

struct SystemUsage {
    const char *discover;  // the command's lines in the list of commands
    const char *sweep;     // the --sweep-* options' lines
    const char *stop;      // the paragraph on Ctrl-C
    const char *serving;   // exit status 2, and what an upgrade needs
    const char *closing;   // where to read more
};

extern const SystemUsage kSystemUsage;

}  // namespace fleet
