// fleet/scheduler.h: runs the devices' programs side by side, up to
// a number of slots at once, from one loop; and what a Ctrl-C does.
//
// The first Ctrl-C starts no further device and lets the running ones
// finish (stopping a device in the middle of its delivery is the worst
// moment to stop it); the second cancels them through Cancel on their
// screens; a third kills what is still running. On Linux SIGTERM and SIGHUP
// (a dropped session) count as a Ctrl-C: the first of them lets the running
// finish, as a first Ctrl-C does (stop_requests.h).
#pragma once

#include <string>
#include <vector>

#include "fleet/device_driver.h"
#include "fleet/device_record.h"
#include "fleet/live_view.h"
#include "fleet/report.h"

namespace fleet {

struct FleetSettings {
    std::string program;
    int parallel = 8;
    // The brake: once this many devices have ended failed, unconfirmed,
    // cancelled or delivered, no new device starts (0: none).
    int max_failures = 0;
    // The canary: this many devices are upgraded first, and the rest start
    // only once all of them are; a device left alone (current, skipped)
    // proves nothing and gives its place to the next (0: none).
    int canary = 0;
    DriverSettings driver;
    std::string log_dir;  // empty: no transcripts
    // Rewritten as each device ends and as each delivery completes; none,
    // or one per format.
    std::vector<std::string> report_paths;
    RunFacts facts;
};

// Writes every report of the run; false with `why` for the first that
// could not be written (the others are still written).
bool save_reports(const std::vector<DeviceRecord> &records, const FleetSettings &settings,
                  std::string &why);

// The largest number of upgrades side by side: the program's listener
// takes the first free UDP port of 100, from 69 to 168.
constexpr int kMostParallel = 100;

// Runs every record's device to its end, or until the person stops the run
// or the brake or the canary stops it: the devices not started then are
// `not started`, with the reason.
void run_fleet(std::vector<DeviceRecord> &records, const FleetSettings &settings, LiveView &view);

}  // namespace fleet
