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
};

enum class Parsed { run, help, version, bad };

// Fills `options`; on `bad` the reason is in `why`.
Parsed parse_fleet_options(int argc, char **argv, FleetOptions &options, std::string &why);

extern const char kFleetUsage[];

}  // namespace fleet
