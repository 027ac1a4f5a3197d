// fleet/limits.h: nuv-fleet's time limits, in one record that the command
// line fills and the driver and the scheduler read. All are in seconds.
#pragma once

namespace fleet {

struct FleetLimits {
    // A connecting screen open this long; counted only while a request
    // waits for the device, not while a delivery runs beside it.
    double connect = 60;
    double fetch = 120;               // the waiting screen: for the device's fetch
    double device = 900;              // the whole run of one device
    double start = 30;                // for the program's first screen
    double kill_grace = 10;           // from a Cancel to the program's end
    double progress_interval = 0.25;  // between dumps of the upload screen
    double probe = 30;                // the program's run that reads its title and version
    // A device an earlier run started that does not answer may still be
    // writing its flash (about 30 s): it is asked again after this long.
    double flash = 35;
};

// discover reads each address that answers with a short run of the
// program: a host that takes the connection but does not answer is given a
// few seconds, not an upgrade's minute (a NUV answers in well under one).
constexpr double kDiscoverConnectLimit = 3;
// Those short runs side by side: more than an upgrade's.
constexpr int kDiscoverParallel = 32;

}  // namespace fleet
