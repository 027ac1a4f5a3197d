// fleet/windows/window/window_layout.h: NUV Fleet's window at any size:
// the list of devices takes the room, the buttons and the status line keep
// to the bottom, the report's path to the width.
#pragma once

#include <windows.h>

namespace fleet {

// Places the controls for the dialog's client area now.
void lay_out_fleet_window(HWND dialog);

// The smallest size the window may take (WM_GETMINMAXINFO).
POINT smallest_fleet_window(HWND dialog);

}  // namespace fleet
