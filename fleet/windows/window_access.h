// fleet/windows/window_access.h: another process's dialogs, read and driven
// from outside as a person would drive them: found among the desktop's
// windows, their controls' texts, lists and bars read, an address, a text
// or an entry set, a button pressed. One copy for nuv-fleet's Windows side
// and the Wine test's driver.
//
// What crosses processes and what does not, as Windows and Wine both keep
// it: a message whose parameters are values, or a text that the system
// copies (WM_GETTEXT, WM_SETTEXT, CB_GETLBTEXT), may be sent to another
// process's window; one that carries a pointer to a record (PBM_GETRANGE's
// PBRANGE) may not. A sent message waits until the window's thread next
// looks at its messages; a posted one returns at once, so a button whose
// handler opens a modal box is pressed by a post.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "fleet/screen_signature.h"

namespace fleet {

// A sent message waits at most this long: the program's threads look at
// their screens' messages every few milliseconds, so a longer wait is a
// hang, and a window whose thread hangs is given up at once.
constexpr UINT kSendTimeoutMs = 5000;
// The longest text read from a control: a screen's text is a page at most.
constexpr int kTextLimit = 1 << 16;

bool send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR &result);
bool send_message_wide(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR &result);

// A control's text, asked of its thread (WM_GETTEXT): false when the
// window did not answer in time.
bool control_text(HWND control, std::string &text);
// A top-level window's caption. Windows hands another process's caption
// over without a message to its thread, so this never waits on it.
std::string caption_text(HWND window);
// The class the window was made from: "#32770" for a dialog, "Button", ...
std::string class_name(HWND window);

// A progress bar's position and range. PBM_GETRANGE is asked for each
// limit alone: its PBRANGE pointer would not cross into the other process.
bool read_progress(HWND bar, int &position, int &low, int &high);

// A combo box's entries and selection (-1: none). Asked in UTF-16: Wine
// hands CB_GETLBTEXT across processes in wide characters and does not
// convert them back for the ANSI call, which then sees only the first one.
bool read_combo(HWND list, std::vector<std::string> &items, int &selection);

// Sets an IP address control to `a.b.c.d` by IPM_SETADDRESS, which carries
// the address by value. Wine's control ignores WM_SETTEXT on itself (its
// four fields stay blank while its text reads back as set).
bool set_address(HWND control, BYTE a, BYTE b, BYTE c, BYTE d);
// WM_SETTEXT on an edit box: the system copies the text across.
bool set_text(HWND control, const std::string &text);
// Picks entry `index` of a combo box and tells its dialog, as a person's
// pick does (CBN_SELCHANGE).
bool select_entry(HWND dialog, HWND list, int index);
// Posts WM_COMMAND for control `id` of `dialog`, as its click would.
bool post_command(HWND dialog, int id, HWND control);

// A dialog (class #32770) that is shown.
bool is_shown_dialog(HWND window);
// A window's children, first to last.
std::vector<HWND> children_of(HWND dialog);
// A dialog as its controls show it from outside, for identify_screen.
SeenDialog seen_dialog(HWND window);

// The desktop's top-level windows and the process each belongs to. A
// window's process is asked once, when it is first seen, and forgotten
// when it has gone: a scan costs one look at the desktop, not one question
// per window.
struct DesktopScan {
    std::unordered_map<HWND, DWORD> owners;
    std::vector<HWND> order;  // top-level windows, front to back
};
void scan_desktop(DesktopScan &scan);

}  // namespace fleet
