// fleet/windows/window/window_run.cpp: a run of NUV Fleet's window on its
// worker thread: the same checks, settings, scheduler and reports as
// nuv-fleet.exe (fleet/main.cpp), the live view handed to the window as
// copies of the records instead of drawn on a console.
#include "fleet/windows/window/window_run.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "fleet/discover.h"
#include "fleet/fleet_options.h"
#include "fleet/limits.h"
#include "fleet/live_view.h"
#include "fleet/private_file.h"
#include "fleet/program_path.h"
#include "fleet/program_probe.h"
#include "fleet/resume.h"
#include "fleet/run_lock.h"
#include "fleet/run_settings.h"
#include "fleet/scheduler.h"
#include "fleet/secret.h"
#include "fleet/serving_privilege.h"
#include "fleet/stop_requests.h"

namespace fleet {

namespace {

// Hands the records to the window's thread: a copy without passwords, and
// one message for any number of updates it has not yet taken.
void publish(WindowRun &run, const std::vector<DeviceRecord> &records, const std::string &status)
{
    // Each update overwrites the last one not yet taken, so the window always sees the newest
    // records. A message is posted only when the flag was clear: three updates before the window
    // takes one give one message carrying the third update's records.
    EnterCriticalSection(&run.lock);
    run.records = records;
    for (DeviceRecord &r : run.records)
        std::fill(r.entry.password.begin(), r.entry.password.end(), '\0'), r.entry.password.clear();
    run.status = status;
    bool post = !run.news;
    run.news = true;
    LeaveCriticalSection(&run.lock);
    if (post)
        PostMessageW(run.window, kProgressMessage, 0, 0);
}

// Adapts the live view's sink to publish; the elapsed seconds it is given go unused.
void on_view_update(void *context, const std::vector<DeviceRecord> &records,
                    const std::string &status, double)
{
    publish(*static_cast<WindowRun *>(context), records, status);
}

LiveView window_view(WindowRun &run)
{
    LiveView view;
    view.sink = on_view_update;
    view.sink_context = &run;
    return view;
}

// The nuv-fleet command word for each kind; the line after the switch covers a value outside the
// enum.
const char *command_of(RunKind kind)
{
    switch (kind) {
    case RunKind::find: return "discover";
    case RunKind::read: return "inventory";
    case RunKind::upgrade: return "upgrade";
    }
    return "inventory";
}

// The window's options read by nuv-fleet's own parser.
bool parse_request(const RunRequest &request, FleetOptions &options, std::string &why)
{
    // Builds a command line for the parser. A find lists its ranges; read and upgrade give "-" in
    // place of a list file. For example, a read gives {"nuv-fleet", "inventory", "-", "--program",
    // <program>, "--parallel", "8"}. argv points into words, which outlives the parse.
    std::vector<std::string> words = {"nuv-fleet", command_of(request.kind)};
    if (request.kind == RunKind::find)
        words.insert(words.end(), request.ranges.begin(), request.ranges.end());
    else
        words.push_back("-");
    words.insert(words.end(), request.options.begin(), request.options.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return parse_fleet_options(static_cast<int>(words.size()), argv.data(), options, why) ==
           Parsed::run;
}

// Every check that can refuse the run, as nuv-fleet.exe makes them, before
// anything is written or sent; the report locked for the run's length.
bool check_run(FleetOptions &options, RunLocks &locks, ProbeResult &probe, std::string &why)
{
    // Each report path is locked and then checked for replacing. The locks stay held in `locks`,
    // owned by run_request, until the run returns. Upgrade alone needs the right to serve
    // firmware. Leftovers are removed only once every check has passed.
    for (const std::string &path : options.report_paths) {
        if (lock_for_run(path, locks, why) != LockResult::taken)
            return false;
        if (!check_replaceable(path, why)) {
            why = "the report cannot be written: " + why;
            return false;
        }
    }
    if (!find_program(options.program.empty() ? "nuv-upgrade" : options.program, options.program,
                      why))
        return false;
    if (options.mode == Mode::upgrade && !may_serve_firmware(options.program, why))
        return false;
    probe = probe_program(options.program, options.limits.probe);
    if (!probe.ok) {
        why = probe.why;
        return false;
    }
    std::string pc_address;
    if (!choose_pc_address(probe, options.pc_address, pc_address, why))
        return false;
    for (const std::string &path : options.report_paths)
        remove_leftovers(path);
    return true;
}

// find: the sweep, an inventory of each address that answered, and the
// devices found as the rows (with the report of them, when one is named).
std::string run_find(WindowRun &run, FleetOptions &options, FleetSettings &settings)
{
    // A stop during the sweep ends the find with nothing read. The report paths are taken out of
    // the settings so run_fleet writes no inventory report. The found devices' report is then
    // written in discover mode, and the last publish hands the window the found devices.
    std::vector<std::uint32_t> addresses;
    std::string why;
    if (!discover_addresses(options.ranges, addresses, why))
        return why;
    LiveView view = window_view(run);
    publish(run, {}, "looking through " + std::to_string(addresses.size()) + " addresses");
    bool stopped = false;
    std::vector<DeviceRecord> answered =
        answering_addresses(addresses, options.sweep, view, stopped);
    if (stopped)
        return "stopped in the TCP pass: nothing was read";
    std::vector<std::string> report_paths = std::move(settings.report_paths);
    settings.report_paths.clear();
    if (!answered.empty())
        run_fleet(answered, settings, view);
    std::vector<DeviceRecord> found = found_devices(answered);
    publish(run, found, discover_summary(addresses.size(), answered));
    for (const std::string &path : report_paths)
        if (!write_report(path, found, Mode::discover, settings.facts, why))
            return "the report could not be written: " + why;
    return "";
}

// read, upgrade: the checked devices, the earlier report's done ones kept.
std::string run_devices(WindowRun &run, FleetSettings &settings)
{
    // Devices without a password get the typed one, and the request's copy is then zeroed. There
    // is one record per device, in the checked rows' order. The earlier report's finished devices
    // are kept, and its other rows go into the facts so the report carries them. The report is
    // saved once before the run and once after; only the second save's failure is reported.
    RunRequest &request = run.request;
    DeviceList list;
    list.devices = request.devices;
    if (!request.password.empty())
        fill_missing_passwords(list, request.password);
    std::fill(request.password.begin(), request.password.end(), '\0');
    std::vector<DeviceRecord> records;
    for (const DeviceEntry &e : list.devices) {
        DeviceRecord r;
        r.entry = e;
        records.push_back(r);
    }
    ResumeResult resumed = keep_finished_devices(records, request.earlier, settings.facts);
    settings.facts.kept_rows = std::move(resumed.other_rows);
    std::string why;
    save_reports(records, settings, why);
    LiveView view = window_view(run);
    publish(run, records, "");
    run_fleet(records, settings, view);
    for (DeviceEntry &e : list.devices)
        std::fill(e.password.begin(), e.password.end(), '\0');
    if (!save_reports(records, settings, why))
        return "the report could not be written: " + why;
    return "";
}

// Unless given, a find uses the discover defaults for parallel and connect limit. Mode and facts
// are stored under the lock.
std::string run_request(WindowRun &run)
{
    FleetOptions options;
    std::string why;
    if (!parse_request(run.request, options, why))
        return why;
    if (options.discover) {
        if (!options.parallel_given)
            options.parallel = kDiscoverParallel;
        if (!options.connect_limit_given)
            options.limits.connect = kDiscoverConnectLimit;
    }
    RunLocks locks;
    ProbeResult probe;
    take_stop_requests();  // a Stop pressed between runs stops nothing
    if (!check_run(options, locks, probe, why))
        return why;
    FleetSettings settings = run_settings(options, probe);
    EnterCriticalSection(&run.lock);
    run.mode = options.mode;
    run.facts = settings.facts;
    LeaveCriticalSection(&run.lock);
    if (options.discover)
        return run_find(run, options, settings);
    return run_devices(run, settings);
}

// An empty problem means the run succeeded. problem and ended are set under the lock before
// kEndMessage is posted. The WindowRun must live until the window has called finish_window_run.
DWORD WINAPI run_on_worker(void *context)
{
    WindowRun &run = *static_cast<WindowRun *>(context);
    std::string problem = run_request(run);
    std::fill(run.request.password.begin(), run.request.password.end(), '\0');
    EnterCriticalSection(&run.lock);
    run.problem = problem;
    run.ended = true;
    LeaveCriticalSection(&run.lock);
    PostMessageW(run.window, kEndMessage, 0, 0);
    return 0;
}

}  // namespace

// The lock is initialized before the worker, which uses it, starts. If the thread cannot be made,
// the lock is deleted again and false is returned with the error number.
bool start_window_run(HWND window, RunRequest request, WindowRun &run, std::string &why)
{
    run.window = window;
    run.request = std::move(request);
    InitializeCriticalSection(&run.lock);
    run.thread = CreateThread(nullptr, 0, run_on_worker, &run, 0, nullptr);
    if (run.thread == nullptr) {
        why = "the run cannot start: error " + std::to_string(GetLastError());
        DeleteCriticalSection(&run.lock);
        return false;
    }
    return true;
}

// The flag is cleared even when no news was waiting, so the next publish posts a message again.
bool take_run_news(WindowRun &run, std::vector<DeviceRecord> &records, std::string &status)
{
    EnterCriticalSection(&run.lock);
    bool news = run.news;
    if (news) {
        records = run.records;
        status = run.status;
    }
    run.news = false;
    LeaveCriticalSection(&run.lock);
    return news;
}

// Waits for the worker, then closes its handle and deletes the lock. The thread is set to null, so
// a second call does nothing.
void finish_window_run(WindowRun &run)
{
    if (run.thread == nullptr)
        return;
    WaitForSingleObject(run.thread, INFINITE);
    CloseHandle(run.thread);
    run.thread = nullptr;
    DeleteCriticalSection(&run.lock);
}

}  // namespace fleet
