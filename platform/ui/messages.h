// platform/ui/messages.h: sending a message to a window: a control's class,
// or a dialog's procedure and then the dialog manager's defaults.
#pragma once

#include "platform/ui/window_table.h"

namespace windows {

// SendMessage: runs the message at once on the calling thread, without
// the lock; tells the front end when something visible may have changed.
LRESULT send_message(uintptr_t target, UINT message, WPARAM wparam, LPARAM lparam);

// A key a person pressed in a dialog, queued for the dialog itself: it
// becomes WM_KEYDOWN for the control that has the focus when the thread
// takes it from its queue, as on Windows, so a Tab queued ahead of it has
// moved the focus first.
constexpr UINT kPersonsKey = WM_APP + 0x3F03;

// Takes the next message of this thread's queue, waiting for one, with a
// person's key sent on to the focus.
MSG take_message();

}  // namespace windows
