// tools/fleet/main.cpp: nuv-fleet, an inventory or a batch upgrade of many
// NUV devices from one PC: one upgrader program per device, driven through
// the automation protocol, with a live view and a report.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/port_privilege.h"
#include "project_version.h"
#include "tools/fleet/device_list.h"
#include "tools/fleet/fleet_options.h"
#include "tools/fleet/live_view.h"
#include "tools/fleet/program_probe.h"
#include "tools/fleet/report.h"
#include "tools/fleet/scheduler.h"

namespace {

// Exit statuses: 0 when every device ended well, 1 when any did not or the final report could not
// be written, 2 when input or setup was refused before any device was started.
constexpr int kAllWell = 0;
constexpr int kSomeNotWell = 1;
constexpr int kBadInput = 2;

// The limit handed to probe_program for the one trial run that gives the program's caption, target
// version and offered PC addresses.
constexpr double kProbeLimit = 30;

// nuv-upgrade in the folder of this program.
std::string default_program()
{
    // readlink writes no terminating NUL, so one byte is kept free for it below. If the link
    // cannot be read, the bare name is returned. For /opt/nuv/bin/nuv-fleet the result is
    // /opt/nuv/bin/nuv-upgrade, and a path with no slash falls back to ./nuv-upgrade.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "nuv-upgrade";
    path[n] = '\0';
    std::string self(path);
    std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/nuv-upgrade";
}

// Prints the reason on standard error and gives the bad-input status, so each early check can end
// main with one return.
int bad_input(const std::string &why)
{
    std::fprintf(stderr, "nuv-fleet: %s\n", why.c_str());
    return kBadInput;
}

// The PC address the devices are to fetch from, checked against what the
// program offers.
bool choose_pc_address(const fleet::ProbeResult &probe, const std::string &wanted,
                       std::string &chosen, std::string &why)
{
    // An empty offer list fails even when no particular address was wanted.
    if (probe.addresses.empty()) {
        why = "the program finds no IPv4 address of this PC";
        return false;
    }
    // With no wanted address, the program's first offered address is taken.
    if (wanted.empty()) {
        chosen = probe.addresses[0];
        return true;
    }
    for (const std::string &a : probe.addresses)
        if (a == wanted) {
            chosen = a;
            return true;
        }
    std::string offered;
    for (const std::string &a : probe.addresses)
        offered += (offered.empty() ? "" : ", ") + a;
    why = "the program does not offer the PC address " + wanted + " (it offers " + offered + ")";
    return false;
}

// The folder of the logs, made (private) when it is missing.
bool prepare_log_dir(const std::string &dir, std::string &why)
{
    // EEXIST is accepted so an existing folder is reused with its own mode; the stat below then
    // refuses a plain file of that name.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + ": the folder cannot be made: " + std::strerror(errno);
        return false;
    }
    struct stat about {};
    if (stat(dir.c_str(), &about) != 0 || !S_ISDIR(about.st_mode)) {
        why = dir + ": not a folder";
        return false;
    }
    return true;
}

// "NUV-730/720 Firmware Upgrade" gives "NUV-730/720"; "Version 4.1.12(a)"
// gives "4.1.12(a)".
std::string without(const std::string &text, const std::string &start, const std::string &end)
{
    // Each end is cut only when it is present, so an empty end strips just the prefix, and a text
    // without the prefix comes back whole.
    std::string out = text;
    if (out.rfind(start, 0) == 0)
        out.erase(0, start.size());
    if (out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0)
        out.erase(out.size() - end.size());
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    fleet::FleetOptions options;
    std::string why;
    switch (fleet::parse_fleet_options(argc, argv, options, why)) {
    case fleet::Parsed::help: std::fputs(fleet::kFleetUsage, stdout); return kAllWell;
    case fleet::Parsed::version: std::printf("nuv-fleet %s\n", kProjectVersion); return kAllWell;
    case fleet::Parsed::bad:
        std::fprintf(stderr, "nuv-fleet: %s (try --help)\n", why.c_str());
        return kBadInput;
    case fleet::Parsed::run: break;
    }

    // Any problem in the list stops everything before the program is probed or a device is
    // touched; every problem is printed first.
    fleet::DeviceList list = fleet::read_device_list(options.list_path);
    if (!list.problems.empty()) {
        for (const std::string &p : list.problems)
            std::fprintf(stderr, "%s\n", p.c_str());
        std::fprintf(stderr, "nuv-fleet: nothing was started\n");
        return kBadInput;
    }
    if (!options.log_dir.empty() && !prepare_log_dir(options.log_dir, why))
        return bad_input(why);
    // A report that cannot be written is found now, not after the run.
    for (const std::string &path : options.report_paths)
        if (!fleet::write_report(path, {}, options.mode, {}, why))
            return bad_input("the report cannot be written: " + why);
    // An empty program name falls back to nuv-upgrade beside this executable.
    if (options.program.empty())
        options.program = default_program();
    // The stop pipe and handlers must exist before any child starts, since run_fleet polls that
    // pipe.
    if (!fleet::install_stop_signals(why))
        return bad_input(why);

    // Once, before any device: the programs serve TFTP from ports 69 to
    // 168. Where this process may not bind them, a program with the
    // capability of its own still may.
    if (check_tftp_ports() == PortVerdict::refused && !program_may_bind_ports(options.program)) {
        std::fprintf(stderr, "nuv-fleet: %s cannot serve the firmware: permission denied.\n%s",
                     options.program.c_str(), port_privilege_advice(options.program).c_str());
        return kBadInput;
    }

    fleet::ProbeResult probe = fleet::probe_program(options.program, kProbeLimit);
    if (!probe.ok)
        return bad_input(probe.why);
    std::string pc_address;
    if (!choose_pc_address(probe, options.pc_address, pc_address, why))
        return bad_input(why);

    // driver.pc_address keeps the option as given, not the chosen address: when it is empty,
    // start_next gives each run the PC address that routes toward its device, and the chosen
    // address only feeds the banner.
    fleet::FleetSettings settings;
    settings.program = options.program;
    settings.parallel = options.parallel;
    settings.log_dir = options.log_dir;
    settings.report_paths = options.report_paths;
    settings.facts.program = probe.caption;
    settings.facts.firmware_version = without(probe.target_version, "Version ", "");
    settings.driver.family_title = without(probe.caption, "", " Firmware Upgrade");
    settings.driver.family = fleet::family_names(settings.driver.family_title);
    settings.driver.force = options.force;
    settings.driver.mode = options.mode;
    settings.driver.pc_address = options.pc_address;
    settings.driver.connect_limit = options.connect_limit;
    settings.driver.fetch_limit = options.fetch_limit;
    settings.driver.device_limit = options.device_limit;

    // Every record starts queued with outcome none; run_fleet updates them in place through
    // references, so this vector must outlive the run.
    std::vector<fleet::DeviceRecord> records;
    for (const fleet::DeviceEntry &e : list.devices) {
        fleet::DeviceRecord r;
        r.entry = e;
        records.push_back(r);
    }

    std::string from = options.pc_address.empty() ? "the PC address that reaches each device"
                                                  : "PC address " + pc_address;
    std::printf("nuv-fleet %s: %zu device%s, %d at once, from %s\n",
                options.mode == fleet::Mode::upgrade ? "upgrade" : "inventory", records.size(),
                records.size() == 1 ? "" : "s", options.parallel, from.c_str());
    std::printf("program: %s, %s (%s)\n", probe.caption.c_str(), probe.target_version.c_str(),
                options.program.c_str());
    std::fflush(stdout);

    // Every device listed, none started: a run cut short at once still
    // leaves a report that names them all.
    fleet::save_reports(records, settings, why);

    // view_finish closes the live view before the final table and summary go to standard output.
    fleet::LiveView view;
    fleet::view_start(view, 1);
    fleet::run_fleet(records, settings, view);
    fleet::view_finish(view);

    std::string table = fleet::results_table(records, options.mode);
    std::fputs(table.c_str(), stdout);
    std::printf("%s\n", fleet::summary_line(records, options.mode).c_str());
    std::fflush(stdout);

    // A single device that did not end well (failed, cancelled, not started or still none) makes
    // the status 1.
    int status = kAllWell;
    for (const fleet::DeviceRecord &r : records)
        if (!fleet::ended_well(r))
            status = kSomeNotWell;
    // With report paths, the reports are saved once more with the final records; a failure is told
    // here and changes the status.
    if (!options.report_paths.empty()) {
        if (!fleet::save_reports(records, settings, why)) {
            std::fprintf(stderr, "nuv-fleet: the report could not be written: %s\n", why.c_str());
            status = kSomeNotWell;
        } else {
            for (const std::string &path : options.report_paths)
                std::printf("report: %s\n", path.c_str());
        }
    }
    return status;
}
