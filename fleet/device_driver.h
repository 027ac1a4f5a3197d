// fleet/device_driver.h: one device's run, driven as a person would
// drive the program: the program's lines come in, the commands a person's
// clicks and keys would give go out, and the device's record follows.
//
// A state machine over the protocol's events: the screens open at the
// moment (by template), the dump awaited for one of them, and the limits
// that keep every wait bounded. It does no input or output of its own, so
// a test can feed it lines and read its commands.
#pragma once

#include <string>
#include <vector>

#include "fleet/device_record.h"
#include "fleet/limits.h"
#include "fleet/protocol_commands.h"
#include "fleet/wizard_texts.h"

namespace fleet {

struct DriverSettings {
    Mode mode = Mode::upgrade;
    // The entry of "Your IP Address" the person named (--pc-address); empty:
    // the one the system reaches the device from (DeviceRun::route_address),
    // or the first when that one is not offered.
    std::string pc_address;
    FleetLimits limits;
    // The products the program is made for, as its title lists them
    // ("NUV-730/720" gives NUV-730 and NUV-720), and that title. Empty: the
    // family is not checked (a device must still name its product).
    std::vector<std::string> family;
    std::string family_title;
    // Upgrade a device already at the carried version, or at a newer one,
    // or one whose version is not understood.
    bool force = false;
    // The version the program carries, as its address screen names it
    // ("4.1.12(a)"): what the success screen must show when the confirm
    // screen's caption does not name it.
    std::string carried_version;
};

// What the confirm screen says of a device: go on, or leave it alone.
enum class Verdict { upgrade, current, skipped };

// The verdict on a device from its product name and software version,
// with the reason for the report when it is not `upgrade`: a device of the
// family is upgraded when its version is older than the carried one
// (version_order.h); at it, it is current; newer, or not understood, it is
// skipped. --force takes each device of the family.
Verdict judge_device(const DriverSettings &settings, const std::string &product_name,
                     const std::string &software_version, const std::string &carried,
                     std::string &reason);

// What a dump was asked for.
enum class DumpPurpose { address, confirm, success, progress };

// How an upload screen's upload ended, as its bar told when it started
// over for the flash wait.
enum class UploadEnd { running, complete, incomplete };

struct OpenScreen {
    long handle = 0;
    int template_id = 0;
    double since = 0;
    UploadEnd upload = UploadEnd::running;  // upload screens
    bool answered = false;                  // nuv-fleet gave its OK or Cancel
};

// What the fleet may do once a run has ended without judging its device:
// run it again after the device's flash (an earlier run started it and it
// did not answer), or once a TFTP port is free (the program found none).
enum class Rerun { none, after_flash, free_port };

struct PendingDump {
    long handle = 0;
    DumpPurpose purpose = DumpPurpose::progress;
};

struct DeviceRun {
    DeviceRecord *record = nullptr;
    const DriverSettings *settings = nullptr;
    double clock = 0;                 // the time of the latest line or tick
    std::vector<OpenScreen> screens;  // in the order they opened
    std::vector<PendingDump> dumps;   // asked for, answer not complete
    Dump answer;                      // the dump being read
    bool answer_open = false;
    double last_progress_dump = -1;
    // Between the upload screen's polls, when the fleet asks for longer
    // than the limits' (many devices side by side); 0: the limits'.
    double progress_interval = 0;
    bool saw_screen = false;
    bool password_given = false;
    bool after_delivery = false;  // the upload screen has closed
    // The last upload's end counted a whole delivery (deliveries_done), until
    // the program says otherwise.
    bool last_upload_counted = false;
    bool success_seen = false;
    bool confirm_read = false;           // this run read the device's page
    bool upload_seen = false;            // this run's upload screen opened: a fetch began
    std::string version_now;             // the version the confirm screen showed
    Rerun rerun = Rerun::none;           // set by finish_run
    bool upgrade_given = false;          // nuv-fleet's own Upgrade on the confirm screen
    std::string carried;                 // the version the confirm screen's caption names
    bool expect_abort_box = false;       // the box after our own Cancel (confirm, discover)
    bool no_answer = false;              // a request went unanswered before any page came
    Verdict verdict = Verdict::upgrade;  // the confirm screen's, when it left the device alone
    double requests_resumed_at = -1;     // a delivery screen closed: requests count from here
    bool cancelling = false;             // Cancel is being given on every screen
    bool by_operator = false;            // the cancel came from the person
    double cancel_at = -1;
    bool kill_wanted = false;
    bool exit_announced = false;
    int announced_code = -1;
    std::vector<std::string> protocol_errors;  // the program's error lines, and unreadable ones
    std::string outbox;                        // commands for the program
    // The PC address the system would reach the device from ("" unknown),
    // set by the caller after start_run; and "Your IP Address" as listed.
    std::string route_address;
    std::vector<std::string> offered_addresses;
};

void start_run(DeviceRun &run, DeviceRecord &record, const DriverSettings &settings, double now);
// One line of the program's output; unreadable lines are kept as errors.
void take_line(DeviceRun &run, const std::string &line, double now);
// Time-outs and the polls of the upload screen.
void tick(DeviceRun &run, double now);
// Cancel on the device's screens: the person's second Ctrl-C (`operator`)
// or a limit of nuv-fleet's, with the reason for the report.
void cancel_run(DeviceRun &run, const std::string &reason, bool by_operator, double now);
// The program has ended (status as from the child: exit status, or 128 +
// signal when `signalled`); settles the outcome, and says in run.rerun
// when the device may be run again instead (the outcome stands if not).
void finish_run(DeviceRun &run, int status, bool signalled, double now);

// A device an earlier run started (--resume) that this run did not judge:
// its earlier outcome stands (`delivered` when the image went out whole),
// and its row carries the earlier run's facts.
void settle_earlier_start(DeviceRecord &record);

// The program's failure when no TFTP port of 69..168 was free.
constexpr char kNoTftpPort[] = "Upgrade Failed: Can't bind TFTP listener socket";

}  // namespace fleet
