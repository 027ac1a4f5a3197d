// fleet/run_settings.h: a run's settings made from its options and what
// the program said of itself: one place for nuv-fleet's console and its
// window, so that both drive the devices alike.
#pragma once

#include <string>

#include "fleet/fleet_options.h"
#include "fleet/program_probe.h"
#include "fleet/scheduler.h"

namespace fleet {

// The PC address the devices are to fetch from, checked against what the
// program offers: `wanted`, or when empty the program's first. False with
// `why` when the program offers none, or not `wanted`.
bool choose_pc_address(const ProbeResult &probe, const std::string &wanted, std::string &chosen,
                       std::string &why);

// `text` without `start` at its start and `end` at its end, where present.
std::string without(const std::string &text, const std::string &start, const std::string &end);

// The settings of a run of `options` with the program `probe` read
// (options.program being its path).
FleetSettings run_settings(const FleetOptions &options, const ProbeResult &probe);

}  // namespace fleet
