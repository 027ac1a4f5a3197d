// core/screen_wait.h: the loop behind a screen whose bar moves while work
// goes on elsewhere (a worker thread, the device, the clock): a look at the
// work, the bar moved, the screen's messages handled, a sleep, until the
// work has ended.
#pragma once

#include "core/screen_window.h"
#include "platform/win32.h"
#include "upgrader_ids.h"

// Where a wait's work stands at one look.
enum class WorkState {
    kGoesOn,   // the screen's messages, then a sleep, then another look
    kEnded,    // the wait ends at once: the screen's messages are left
    kLastLook  // the screen's messages once more, then the wait ends
};

// What one look saw: the work's state, and the bar's place now
// (kBarStays leaves the bar where it is).
struct WaitLook {
    WorkState state;
    int bar;
};
constexpr int kBarStays = -1;

// How many of the screen's waiting messages a step handles: one (a step
// of 1 ms answers a burst of input over a few steps) or all of them.
enum class ScreenPump { kOneMessage, kAllMessages };

// The bar of a wait whose length is not known goes round: 0 to 100, then
// 0 again, one place a move.
struct BarRound {
    int next = 0;  // the place the bar is given at its next move
};

inline int move_round(BarRound &round)
{
    int place = round.next;
    round.next = place == 100 ? 0 : place + 1;
    return place;
}

// Keeps `screen` alive until its work has ended: each step calls `look`
// with the count of steps slept so far in this wait (0 at the first look),
// gives the screen's progress bar (IDC_PROGRESS_BAR) the place the look
// asked for, handles the screen's messages and sleeps `step_ms`. A person's
// Cancel is answered by the screen's own procedure while its messages are
// handled; the wait itself neither makes nor destroys the screen.
template <typename Look>
void wait_behind_screen(const HWND &screen, DWORD step_ms, ScreenPump pump, Look look)
{
    for (int slept = 0;; ++slept) {
        WaitLook seen = look(slept);
        if (seen.bar != kBarStays)
            SendDlgItemMessageA(screen, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(seen.bar),
                                0);
        if (seen.state == WorkState::kEnded)
            return;
        if (pump == ScreenPump::kOneMessage)
            pump_screen_message(screen);
        else
            pump_screen(screen);
        if (seen.state == WorkState::kLastLook)
            return;
        Sleep(step_ms);
    }
}
