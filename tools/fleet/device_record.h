// tools/fleet/device_record.h: what nuv-fleet knows of one device: where a
// run stands and what it found; read by the live view and the reports.
#pragma once

#include <string>

#include "tools/fleet/device_list.h"

namespace fleet {

enum class Mode { inventory, upgrade };

// Where a device's run stands, as the live view names it.
enum class Stage {
    queued,      // not started yet
    starting,    // the program is up, its first screens are passed
    connecting,  // a request to the device runs (the password asked for included)
    confirm,     // the confirm screen shows what the device said
    waiting,     // waiting for the device to fetch the firmware
    uploading,   // the device fetches it
    flashing,    // the device writes its flash; the program waits it out
    checking,    // the program asks the device for its new version
    ended,       // the run is over; see the outcome
};

enum class Outcome {
    none,         // still running
    upgraded,     // the success screen came
    read,         // inventory: the five texts were read
    failed,       // the program said why, or nuv-fleet gave up on it
    cancelled,    // stopped by the person (a second Ctrl-C)
    not_started,  // never started (a first Ctrl-C came first)
};

const char *stage_name(Stage stage);
const char *outcome_name(Outcome outcome);

struct DeviceRecord {
    DeviceEntry entry;
    Stage stage = Stage::queued;
    Stage last_active = Stage::queued;  // the last stage before the end
    Outcome outcome = Outcome::none;

    // The confirm screen's five texts; the software version is the one
    // before the upgrade.
    bool have_info = false;
    std::string serial_number, mac_address, software_version, hardware_version, product_name;
    bool have_version_after = false;
    std::string version_after;  // the success screen's

    // The program's own failure box, and nuv-fleet's reason when it was
    // nuv-fleet that ended the run (a time limit, a refused password).
    std::string failure_caption, failure_text;
    std::string reason;

    // The PC address the device was told to fetch from: the entry picked on
    // the address screen, or the one the program offered instead.
    std::string pc_address;

    int deliveries = 0;  // waiting screens met (two in a transition build)
    int percent = -1;    // of the upload or of the flash wait; -1: not known
    long bytes_done = -1, bytes_total = -1;
    double started_at = -1;  // seconds on the fleet's clock
    double seconds = 0;      // time taken, when ended
    int exit_status = -1;    // the program's; -1: unknown
};

inline bool ended_well(const DeviceRecord &r)
{
    return r.outcome == Outcome::upgraded || r.outcome == Outcome::read;
}

}  // namespace fleet
