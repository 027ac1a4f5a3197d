// fleet/windows/window/window_run.h: a run of NUV Fleet's window (find,
// read or upgrade) on a worker thread of its own, through the same core as
// nuv-fleet.exe. The window's thread never waits on it: the worker posts
// kProgressMessage when there is news to take, and kEndMessage once.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "fleet/device_list.h"
#include "fleet/device_record.h"
#include "fleet/report.h"

namespace fleet {

constexpr UINT kProgressMessage = WM_APP + 1;
constexpr UINT kEndMessage = WM_APP + 2;

enum class RunKind { find, read, upgrade };

struct RunRequest {
    RunKind kind = RunKind::read;
    // nuv-fleet's own options as its command line has them (--parallel 8
    // ...), made from the window's controls: one parser, one set of limits.
    std::vector<std::string> options;
    std::vector<std::string> ranges;   // find
    std::vector<DeviceEntry> devices;  // read, upgrade
    std::vector<EarlierRow> earlier;   // an earlier report opened: resumed
    std::string password;              // for the devices without one; wiped when taken
};

// What the worker shares with the window's thread, under `lock`.
struct WindowRun {
    HWND window = nullptr;
    HANDLE thread = nullptr;
    RunRequest request;
    CRITICAL_SECTION lock;
    std::vector<DeviceRecord> records;  // the latest, passwords left out
    std::string status;
    bool news = false;  // posted and not yet taken
    bool ended = false;
    std::string problem;  // why the run was refused, or its report not written
    Mode mode = Mode::inventory;
    RunFacts facts;
};

// Starts `request` on its worker; false with `why` when no thread starts.
bool start_window_run(HWND window, RunRequest request, WindowRun &run, std::string &why);

// The latest records and status (the window's thread); false when nothing
// changed since the last call.
bool take_run_news(WindowRun &run, std::vector<DeviceRecord> &records, std::string &status);

// Waits for the worker's end and frees it (after kEndMessage).
void finish_window_run(WindowRun &run);

}  // namespace fleet
