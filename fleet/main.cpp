// fleet/main.cpp: nuv-fleet, an inventory or a batch upgrade of many
// NUV devices from one PC: one upgrader program per device, driven through
// the automation protocol, with a live view and a report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/visible_text.h"
#include "project_version.h"
#include "fleet/address_range.h"
#include "fleet/device_list.h"
#include "fleet/discover.h"
#include "fleet/fleet_options.h"
#include "fleet/live_view.h"
#include "fleet/log_folder.h"
#include "fleet/password_source.h"
#include "fleet/private_file.h"
#include "fleet/program_path.h"
#include "fleet/program_probe.h"
#include "fleet/report.h"
#include "fleet/resume.h"
#include "fleet/run_lock.h"
#include "fleet/run_settings.h"
#include "fleet/scheduler.h"
#include "fleet/secret.h"
#include "fleet/serving_privilege.h"
#include "fleet/start_privilege.h"
#include "fleet/stop_requests.h"
#include "fleet/system_start.h"
#include "fleet/text_fit.h"

namespace {

constexpr int kAllWell = 0;
constexpr int kSomeNotWell = 1;
constexpr int kBadInput = 2;
constexpr int kInterrupted = 130;

int bad_input(const std::string &why)
{
    std::fprintf(stderr, "nuv-fleet: %s\n", why.c_str());
    return kBadInput;
}

// The password of the devices whose line gives none: NUV_FLEET_PASSWORD
// or the terminal (--ask-password, which wins). The variable leaves this
// process's environment here, whatever the command.
int take_password(const fleet::FleetOptions &options, fleet::DeviceList &list)
{
    std::string password, why;
    fleet::SecretResult from_env = fleet::password_from_environment(password, why);
    if (from_env == fleet::SecretResult::bad)
        return bad_input(why);
    if (options.ask_password) {
        fleet::SecretResult asked = fleet::ask_password_on_terminal(password, why);
        if (asked == fleet::SecretResult::interrupted) {
            std::fprintf(stderr, "nuv-fleet: %s\n", why.c_str());
            return kInterrupted;
        }
        if (asked != fleet::SecretResult::taken)
            return bad_input(why);
    }
    if (!password.empty() && !options.discover)
        fleet::fill_missing_passwords(list, password);
    std::fill(password.begin(), password.end(), '\0');
    return kAllWell;
}

// Where a FILE was expected, an address or a range that is no file: how to
// give it. "" for any other argument, or a file of that name.
std::string list_hint(const std::string &path, fleet::Mode mode)
{
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() !=
        std::filesystem::file_type::not_found)
        return "";
    std::string why;
    std::vector<std::uint32_t> range;
    const char *command = mode == fleet::Mode::upgrade ? "upgrade" : "inventory";
    if (fleet::is_device_address(path, why))
        return "nuv-fleet: " + path + " is an address, not a file of devices. To give it " +
               "alone:\n    echo " + path + " | nuv-fleet " + command + " -\n";
    if (path.find('/') != std::string::npos && fleet::add_range(path, range, why))
        return "nuv-fleet: " + path + " is a range, not a file of devices. To find its " +
               "devices:\n    nuv-fleet discover " + path + " --list devices.txt\n";
    return "";
}

// A line of nuv-fleet's own on standard output, broken at blanks to the
// width of the terminal it is read on (text_fit.h).
void say(const std::string &line)
{
    std::fputs(fleet::fit_lines(line, fleet::output_width(1)).c_str(), stdout);
}

// What the run is: the command, its devices and limits, the program by its
// name and the firmware it carries (its path is in the report), and the PC
// address the devices fetch from.
void print_header(const fleet::FleetOptions &options, const fleet::ProbeResult &probe,
                  const std::string &pc_address, std::size_t count)
{
    std::string line = "nuv-fleet ";
    if (options.discover)
        line += "discover: " + std::to_string(count) + " address" + (count == 1 ? "" : "es");
    else
        line += std::string(options.mode == fleet::Mode::upgrade ? "upgrade" : "inventory") + ": " +
                std::to_string(count) + " device" + (count == 1 ? "" : "s");
    line += ", " + std::to_string(options.parallel) + " at once";
    if (options.canary > 0)
        line += ", canary " + std::to_string(options.canary);
    if (options.max_failures > 0)
        line += ", stop after " + std::to_string(options.max_failures) + " failure" +
                (options.max_failures == 1 ? "" : "s");
    say(line);
    std::string name = fleet::program_name(options.program);
    say("program: " + visible_text(name) + ", " + visible_text(probe.caption) + ", " +
        visible_text(probe.target_version));
    say("PC address: " +
        (options.pc_address.empty() ? "for each device, the one that reaches it" : pc_address));
}

// ---- the checks that can refuse the run ------------------------------------
//
// Each comes before nuv-fleet writes anything: a run refused leaves every
// file as it was, an earlier report or list above all (a report is only
// ever replaced by a complete new one).

// Every file the run writes (the reports, discover's list), locked for the
// run's length before anything is read, written or sent: a second run that
// names one of them ends here, and touches nothing.
int lock_outputs(const fleet::FleetOptions &options, fleet::RunLocks &locks)
{
    struct Output {
        std::string path;
        const char *what;
    };
    std::vector<Output> outputs;
    for (const std::string &path : options.report_paths)
        outputs.push_back({path, "the report"});
    if (!options.found_list_path.empty())
        outputs.push_back({options.found_list_path, "the list"});
    for (const Output &o : outputs) {
        std::string why;
        switch (fleet::lock_for_run(o.path, locks, why)) {
        case fleet::LockResult::taken: break;
        case fleet::LockResult::held: return bad_input(why);
        case fleet::LockResult::failed:
            return bad_input(std::string(o.what) + " cannot be written: " + why);
        }
    }
    return kAllWell;
}

// The devices (the list, or discover's ranges) and the earlier report of
// --resume.
int read_inputs(fleet::FleetOptions &options, fleet::DeviceList &list,
                std::vector<std::uint32_t> &addresses, std::vector<fleet::EarlierRow> &earlier)
{
    std::string why;
    if (options.discover) {
        if (!fleet::discover_addresses(options.ranges, addresses, why))
            return bad_input(why);
        if (!options.parallel_given)
            options.parallel = fleet::kDiscoverParallel;
        if (!options.connect_limit_given)
            options.limits.connect = fleet::kDiscoverConnectLimit;
    } else {
        list = fleet::read_device_list(options.list_path);
    }
    if (!list.problems.empty()) {
        for (const std::string &p : list.problems)
            std::fprintf(stderr, "%s\n", p.c_str());
        std::fputs(list_hint(options.list_path, options.mode).c_str(), stderr);
        std::fprintf(stderr, "nuv-fleet: nothing was started\n");
        return kBadInput;
    }
    if (!options.resume_path.empty() &&
        !fleet::read_earlier_report(options.resume_path, earlier, why))
        return bad_input("--resume: " + why);
    return kAllWell;
}

// Every file the run writes can be written: found without writing over
// any, so that a report that cannot be written is found now, not after
// the run.
int check_outputs(const fleet::FleetOptions &options)
{
    std::string why;
    for (const std::string &path : options.report_paths)
        if (!fleet::check_replaceable(path, why))
            return bad_input("the report cannot be written: " + why);
    if (!options.found_list_path.empty() && !fleet::check_replaceable(options.found_list_path, why))
        return bad_input("the list cannot be written: " + why);
    if (!options.log_dir.empty() && !fleet::check_log_dir(options.log_dir, why))
        return bad_input(why);
    return kAllWell;
}

// Once, before an upgrade's first device: the programs serve TFTP from
// ports 69 to 168.
int check_privilege(const std::string &program)
{
    std::string why;
    if (fleet::may_serve_firmware(program, why))
        return kAllWell;
    std::fprintf(stderr, "nuv-fleet: %s", why.c_str());
    return kBadInput;
}

// The program runs, and offers the PC address asked for.
int check_program(const fleet::FleetOptions &options, fleet::ProbeResult &probe,
                  std::string &pc_address)
{
    probe = fleet::probe_program(options.program, options.limits.probe);
    if (!probe.ok)
        return bad_input(probe.why);
    std::string why;
    if (!fleet::choose_pc_address(probe, options.pc_address, pc_address, why))
        return bad_input(why);
    return kAllWell;
}

// ---- the first writes --------------------------------------------------------

// The log folder, made when missing, and the temporary files that a killed
// run left beside the report or the list, removed: however many there are,
// they never stop a run.
int prepare_outputs(const fleet::FleetOptions &options)
{
    std::string why;
    if (!options.log_dir.empty() && !fleet::prepare_log_dir(options.log_dir, why))
        return bad_input(why);
    for (const std::string &path : options.report_paths)
        fleet::remove_leftovers(path);
    if (!options.found_list_path.empty())
        fleet::remove_leftovers(options.found_list_path);
    return kAllWell;
}

// discover after the program is known: the TCP pass, an inventory run of
// each address that answered, the sorting, the list and the report.
int run_discover(const std::vector<std::uint32_t> &addresses, const fleet::FleetOptions &options,
                 fleet::FleetSettings settings)
{
    fleet::LiveView view;
    fleet::view_start(view, 1);
    bool stopped = false;
    std::vector<fleet::DeviceRecord> answered =
        fleet::answering_addresses(addresses, options.sweep, view, stopped);
    if (stopped) {
        // Ctrl-C in the TCP pass: what answered so far is not read.
        say("nuv-fleet: stopped (Ctrl-C) in the TCP pass: nothing was read");
        std::fflush(stdout);
        return kSomeNotWell;
    }
    std::vector<std::string> report_paths = settings.report_paths;
    settings.report_paths.clear();  // the report holds the devices found, written at the end
    if (!answered.empty()) {
        fleet::run_fleet(answered, settings, view);
        fleet::view_finish(view);
    }
    std::vector<fleet::DeviceRecord> found = fleet::found_devices(answered);
    std::fputs(fleet::found_table(answered, fleet::output_width(1)).c_str(), stdout);
    say(fleet::discover_summary(addresses.size(), answered));
    int status = kAllWell;
    std::string why;
    if (!options.found_list_path.empty()) {
        if (fleet::replace_file(options.found_list_path, fleet::found_list(answered), why)) {
            say("list: " + visible_text(options.found_list_path));
        } else {
            std::fprintf(stderr, "nuv-fleet: the list could not be written: %s\n", why.c_str());
            status = kSomeNotWell;
        }
    }
    for (const std::string &path : report_paths) {
        if (fleet::write_report(path, found, fleet::Mode::discover, settings.facts, why)) {
            say("report: " + visible_text(path));
        } else {
            std::fprintf(stderr, "nuv-fleet: the report could not be written: %s\n", why.c_str());
            status = kSomeNotWell;
        }
    }
    std::fflush(stdout);
    return status;
}

// The run, once the system is set up: every check, then the devices.
int run(int argc, char **argv)
{
    fleet::FleetOptions options;
    std::string why;
    switch (fleet::parse_fleet_options(argc, argv, options, why)) {
    case fleet::Parsed::help: std::fputs(fleet::fleet_usage().c_str(), stdout); return kAllWell;
    case fleet::Parsed::version: std::printf("nuv-fleet %s\n", kProjectVersion); return kAllWell;
    case fleet::Parsed::bad: std::fputs(why.c_str(), stderr); return kBadInput;
    case fleet::Parsed::run: break;
    }
    fleet::settle_privileges(options.discover, options.mode == fleet::Mode::upgrade);

    // Every check that can refuse the run, then the first write.
    fleet::RunLocks locks;
    if (int status = lock_outputs(options, locks); status != kAllWell)
        return status;
    fleet::DeviceList list;
    std::vector<std::uint32_t> addresses;
    std::vector<fleet::EarlierRow> earlier;
    if (int status = read_inputs(options, list, addresses, earlier); status != kAllWell)
        return status;
    if (int status = check_outputs(options); status != kAllWell)
        return status;
    if (!fleet::find_program(options.program.empty() ? "nuv-upgrade" : options.program,
                             options.program, why))
        return bad_input(why);
    if (!fleet::install_stop_requests(why))
        return bad_input(why);
    // Only an upgrade serves the firmware: an inventory and discover stop at
    // the confirm screen and run as any user.
    if (options.mode == fleet::Mode::upgrade) {
        if (int status = check_privilege(options.program); status != kAllWell)
            return status;
    }
    fleet::ProbeResult probe;
    std::string pc_address;
    if (int status = check_program(options, probe, pc_address); status != kAllWell)
        return status;
    // Asked last, so that nobody types a password for a run that is refused.
    if (int status = take_password(options, list); status != kAllWell)
        return status;
    if (int status = prepare_outputs(options); status != kAllWell)
        return status;

    fleet::FleetSettings settings = fleet::run_settings(options, probe);

    std::vector<fleet::DeviceRecord> records;
    for (const fleet::DeviceEntry &e : list.devices) {
        fleet::DeviceRecord r;
        r.entry = e;
        records.push_back(r);
    }
    fleet::ResumeResult resumed = fleet::keep_finished_devices(records, earlier, settings.facts);
    std::size_t others = resumed.other_rows.size();
    settings.facts.kept_rows = std::move(resumed.other_rows);
    for (const std::string &doubt : resumed.doubted)
        std::fprintf(stderr, "nuv-fleet: --resume: %s\n", doubt.c_str());

    print_header(options, probe, pc_address, options.discover ? addresses.size() : records.size());
    if (!options.resume_path.empty()) {
        std::string line = "resume: " + std::to_string(resumed.kept) + " device" +
                           (resumed.kept == 1 ? "" : "s") + " done in " +
                           visible_text(options.resume_path) + ", not started again; ";
        if (resumed.started_before > 0)
            line += std::to_string(resumed.started_before) + " started then, checked now; ";
        say(line + std::to_string(others) + " row" + (others == 1 ? "" : "s") +
            " of devices not in the list kept");
    }
    std::fflush(stdout);
    if (options.discover)
        return run_discover(addresses, options, settings);

    // Every device listed, none started: a run cut short at once still
    // leaves a report that names them all.
    fleet::save_reports(records, settings, why);

    fleet::LiveView view;
    fleet::view_start(view, 1);
    fleet::run_fleet(records, settings, view);
    fleet::view_finish(view);

    std::string table = fleet::results_table(records, options.mode, fleet::output_width(1));
    std::fputs(table.c_str(), stdout);
    say(fleet::summary_line(records, options.mode));
    std::fflush(stdout);

    int status = kAllWell;
    for (const fleet::DeviceRecord &r : records)
        if (!fleet::ended_well(r))
            status = kSomeNotWell;
    if (!options.report_paths.empty()) {
        if (!fleet::save_reports(records, settings, why)) {
            std::fprintf(stderr, "nuv-fleet: the report could not be written: %s\n", why.c_str());
            status = kSomeNotWell;
        } else {
            for (const std::string &path : options.report_paths)
                say("report: " + visible_text(path));
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything is read: the packet socket of discover's sweep, then
    // no capability held any more.
    fleet::drop_privileges_at_start();
    std::vector<std::string> arguments;
    std::string why;
    if (!fleet::start_system(argc, argv, arguments, why)) {
        std::fprintf(stderr, "nuv-fleet: %s\n", why.c_str());
        return kBadInput;
    }
    std::vector<char *> pointers;
    for (std::string &a : arguments)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int status = run(static_cast<int>(arguments.size()), pointers.data());
    std::fflush(stdout);
    fleet::end_system();
    return status;
}
