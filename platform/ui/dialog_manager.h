// platform/ui/dialog_manager.h: the dialog manager of the native layer: what
// DefDlgProc and IsDialogMessage give a dialog: focus and Tab, Enter and
// the default button, Escape and Cancel.
#pragma once

#include "platform/ui/window_table.h"

namespace windows {

// lParam of a posted WM_KEYDOWN VK_TAB: Shift is held.
constexpr LPARAM kShiftDown = 1;

// Needs core().lock. The first control a Tab reaches, 0 for none.
uintptr_t first_tab_stop(Window *d);
// Needs core().lock. The id of the dialog's default push button, 0 for none.
int default_button_id(Window *d);

// Needs core().lock. The push button Enter presses, 0 for none: the one
// that has the focus, otherwise the default one. Win32 shows this button
// as the default while it has the focus.
int enter_button_id(Window *d);

// The dialog's own procedure, as DefDlgProc runs it first, without the
// lock; 0 when it is gone.
INT_PTR call_dialog_proc(uintptr_t dialog, UINT message, WPARAM wparam, LPARAM lparam);

// What DefDlgProc does for a dialog message its procedure left alone.
LRESULT default_dialog_message(uintptr_t dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The keyboard handling a modal dialog's loop gives its own messages
// (IsDialogMessage): Enter presses the focused push button or the default
// one, Escape is Cancel, Tab moves the focus. True when the message was
// taken here.
bool is_dialog_message(uintptr_t dialog, const MSG &m);

}  // namespace windows
