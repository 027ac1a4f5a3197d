// fleet/windows/stop_event.h: the event the console control handler sets,
// for the waits of the Windows side (the fleet's loop, the sweep).
#pragma once

#include <windows.h>

namespace fleet {

// Set (auto-reset) at each stop request; stop_requests.h counts them.
HANDLE stop_event();

}  // namespace fleet
