// fleet/fleet_options.h: nuv-fleet's command line.
#pragma once

#include <string>
#include <vector>

#include "fleet/address_sweep.h"
#include "fleet/device_record.h"
#include "fleet/limits.h"

namespace fleet {

struct FleetOptions {
    Mode mode = Mode::inventory;
    std::string list_path;
    std::vector<std::string> report_paths;  // none, or one per format
    std::string pc_address;                 // empty: the first the program offers
    std::string program;                    // empty: nuv-upgrade beside nuv-fleet
    std::string log_dir;
    int parallel = 8;
    bool force = false;  // upgrade devices already at the carried version
    FleetLimits limits;  // --connect-limit, --fetch-limit, --device-limit
    // discover: the address ranges to look through, and the list to write.
    bool discover = false;
    std::vector<std::string> ranges;
    std::string found_list_path;
    SweepLimits sweep;  // --sweep-rate, --sweep-parallel, --sweep-limit
    bool sweep_given = false;
    bool parallel_given = false;
    bool connect_limit_given = false;
    // The earlier JSON report of --resume; empty: none.
    std::string resume_path;
    bool ask_password = false;  // ask once on the terminal (--ask-password)
    // upgrade: no new device starts once this many have failed (0: none).
    int max_failures = 0;
    // upgrade: this many devices are upgraded first, the rest only when
    // all of them are (0: no canary).
    int canary = 0;
};

enum class Parsed { run, help, version, bad };

// Fills `options`; on `bad`, `why` holds what to tell the person: one line
// with the reason, then "Try 'nuv-fleet --help'." (common/option_errors.h).
Parsed parse_fleet_options(int argc, char **argv, FleetOptions &options, std::string &why);

// The text of --help, with this system's parts (system_usage.h).
std::string fleet_usage();

}  // namespace fleet
