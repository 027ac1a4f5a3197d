// fleet/windows/stop_requests.cpp: Ctrl-C and Ctrl-Break at the console,
// counted by a console control handler that wakes the fleet's wait.
//
// Windows runs the handler on a thread of its own. Ctrl-C and Ctrl-Break
// are taken as a person's stop. Closing the console window, logging off
// and shutting down cannot be answered as on Linux, where a dropped session
// lets the running finish and nuv-fleet writes its report at the end:
// Windows ends the process within seconds of the handler's return. The
// running programs are then let go (they are no longer ended with the
// fleet) and finish their delivery on their own screens, and the report on
// disk tells what each device had reached (it is written at every start,
// upload and end).
#include "fleet/stop_requests.h"

#include <windows.h>

#include "fleet/windows/child_job.h"
#include "fleet/windows/stop_event.h"

namespace fleet {

namespace {

volatile LONG g_requests = 0;
HANDLE g_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);

BOOL WINAPI on_console_event(DWORD kind)
{
    switch (kind) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: leave_children_running(); [[fallthrough]];
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        InterlockedIncrement(&g_requests);
        SetEvent(g_event);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

bool install_stop_requests(std::string &why)
{
    if (g_event == nullptr || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
        why = "the console's Ctrl-C cannot be taken (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

void request_stop()
{
    InterlockedIncrement(&g_requests);
    SetEvent(g_event);
}

int take_stop_requests() { return static_cast<int>(InterlockedExchange(&g_requests, 0)); }

bool stop_requested() { return InterlockedCompareExchange(&g_requests, 0, 0) != 0; }

HANDLE stop_event() { return g_event; }

}  // namespace fleet
