// fleet/windows/window/fleet_window.h: NUV Fleet's main window, a dialog
// from the resource script: its rows of devices, its buttons and what they
// start, and the updates its run posts.
#pragma once

#include <windows.h>

#include <string>

namespace fleet {

// Makes the window (modeless), with the list at `list_path` opened when it
// is not empty; nullptr with `why` when it cannot be made.
HWND open_fleet_window(HINSTANCE instance, const std::string &list_path, std::string &why);

}  // namespace fleet
