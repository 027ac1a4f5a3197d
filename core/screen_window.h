// core/screen_window.h: what every screen of the system does alike: its
// place on the screen, and the pumping of a modeless screen's messages by
// the thread that made it.
#pragma once

#include "platform/win32.h"

// Centres a top-level window on the primary screen without resizing it.
void center_window(HWND window);

// Handles one message waiting for modeless screen `screen`, if there is
// one, as the dialog manager would (Escape is Cancel, Enter the default
// button); false when none was waiting. Inline, and the handle taken where
// it is kept: the delivery loop calls it once per block, and a handle
// copied into a register of its own would cost the loop an instruction a
// block.
inline bool pump_screen_message(const HWND &screen)
{
    MSG message;
    if (!PeekMessageA(&message, screen, 0, 0, PM_REMOVE))
        return false;
    if (!IsDialogMessageA(screen, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return true;
}

// Handles every message waiting for `screen`.
inline void pump_screen(const HWND &screen)
{
    while (pump_screen_message(screen)) {
    }
}
