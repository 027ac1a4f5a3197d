// platform/ui/controls.h: the built-in control classes of the native layer:
// what a message does to a control, and what the control then tells its
// dialog; a new control gets its class here.
#pragma once

#include <string>

#include "platform/ui/window_table.h"

namespace windows {

// A person picks entry wParam of a combo box: posted input, private to the layer.
constexpr UINT kPickEntry = WM_APP + 0x3F01;

// A notification a control sends its dialog (WM_COMMAND) once the lock is
// released; `dialog` is 0 when there is none.
struct Notice {
    uintptr_t dialog = 0;
    int id = 0;
    WORD code = 0;
    uintptr_t control = 0;
};

// The class a window class name stands for (the names as the templates
// spell them), `other` for any other.
ControlType control_type_of(const std::string &window_class);

// Needs core().lock. A new control of a top-level window, after its other
// controls, of the class `window_class` stands for.
Window *new_control(Window *parent, int id, const std::string &window_class,
                    const std::string &text, DWORD style);

// Runs `message` through the control's class. Needs core().lock.
LRESULT control_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &out);

// Whether an edit or address control takes the character.
bool accepts_char(const Window *c, unsigned char ch);

// Copies `text` into a caller's buffer of `capacity` bytes, cut to fit,
// with a NUL; the characters copied, as WM_GETTEXT answers.
LRESULT copy_text(const std::string &text, WPARAM capacity, LPARAM buffer);

}  // namespace windows
