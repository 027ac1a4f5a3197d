// platform/messages.h: sending a message to a window: a control's class,
// or a dialog's procedure and then the dialog manager's defaults.
#pragma once

#include "platform/window_table.h"

// SendMessage: runs the message at once on the calling thread, without
// the lock; tells the front end when something visible may have changed.
LRESULT send_message(uintptr_t target, UINT message, WPARAM wparam, LPARAM lparam);

// The dialog's own procedure, without the lock; 0 when it is gone.
INT_PTR call_dialog_proc(uintptr_t dialog, UINT message, WPARAM wparam, LPARAM lparam);
