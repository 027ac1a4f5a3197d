// platform/ui/front_end_interface.h: the native windows, dialogs and
// controls, as the front ends see them: what a front end calls.
//
// The window layer keeps every window, runs dialog procedures and control
// behaviour, and owns the per-thread message queues. A front end (the
// script front end for tests and automation, a terminal one for people)
// is told what appears and goes (platform/ui/front_end.h), reads what
// is on the screen through views, and gives input the way a person would:
// input is posted to the queue of the thread that owns the window, so it
// takes effect only when that thread pumps, as on Windows.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/ui/front_end.h"

// Installs the front end (once, before WinMain runs); also hooks
// ExitProcess so the front end hears of the end.
void install_front_end(FrontEnd *front_end);

struct ControlView {
    int id = 0;
    std::string window_class;
    std::string text;
    DWORD style = 0;
    RECT rect{};                              // screen pixels
    int x = 0, y = 0, width = 0, height = 0;  // dialog units, from the template
    bool visible = true;
    bool enabled = true;
    bool focused = false;
    bool is_default = false;  // the push button Enter presses: the focused or the default one
    int range_low = 0, range_high = 0, position = 0;  // progress bars
    std::vector<std::string> items;                   // combo boxes
    int selection = -1;
};

struct WindowView {
    HWND handle = nullptr;
    int template_id = 0;  // 0 for a message box
    bool message_box = false;
    // A message box, or a dialog that runs its own loop (DialogBoxParamA):
    // a screen that waits for a person's answer.
    bool modal = false;
    UINT box_style = 0;
    std::string caption;
    std::string previous_caption;  // a dialog's caption before its latest change
    DWORD style = 0;
    RECT rect{};  // screen pixels
    bool enabled = true;
    std::vector<ControlView> controls;  // in template order
};

// The view of a visible dialog or message box; false when `window` is
// not one.
bool view_window(HWND window, WindowView &out);

// Visible dialogs and message boxes, bottom of the Z order first.
std::vector<HWND> visible_windows();

enum class InputKey { enter, escape, tab, shift_tab, space, up, down };

// Input as a person gives it. Each returns an empty string when the input
// was taken, otherwise why not (and nothing changed).
std::string input_click(HWND dialog, int control_id);
std::string input_type(HWND dialog, int control_id, const std::string &text);
std::string input_select(HWND dialog, int control_id, int index);
std::string input_key(HWND dialog, InputKey key);
std::string input_press(HWND box, int button_id);
