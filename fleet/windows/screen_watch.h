// fleet/windows/screen_watch.h: one program's dialogs watched from outside,
// told to the device driver in the lines the program writes under the
// automation protocol elsewhere (open, close, msgbox, range, a dump's
// answer, error), and the driver's commands carried out on them as a
// person's clicks and typing would be. The driver, its stages, limits and
// judgments are then one code for both systems.
//
// What can be seen from outside differs in one place: the end of an
// upload. The program moves the upload screen's bar to its end and starts
// the flash wait's range without looking at its messages in between, so no
// question from outside ever finds the bar full. The end of the upload is
// seen when the screen's title stops counting bytes (the flash wait has
// begun; or the screen is first seen in it), and the upload is then taken
// as whole: a delivered image must never be reported as cancelled. An
// upload that ended incomplete is told by the program itself after the
// flash wait ("Firmware Upload Incomplete"), and the driver counts the
// delivery back then.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/screen_signature.h"
#include "fleet/windows/window_access.h"

namespace fleet {

struct WatchedWindow {
    HWND window = nullptr;
    long handle = 0;  // the number the driver knows it by, unique for the run
    ScreenIdentity identity;
    // An upload screen: the title it opened with, whether its title has
    // counted bytes, and its bar's range until the upload ended.
    std::string first_caption;
    bool uploading = false;
    int bar_low = 0, bar_high = 0;
    // A confirm screen's Upgrade, disabled by nuv-fleet when the screen was
    // first seen: no person's Enter or click reaches it before nuv-fleet
    // has judged the device; nuv-fleet's own Upgrade is posted to it.
    bool upgrade_held = false;
    // Hidden by nuv-fleet (out of reach): shown for all that the driver
    // sees, until it goes.
    bool hidden = false;
};

// A dialog seen but not yet told, while the screen pause runs: read and
// named when first seen, its lines kept for the end of its pause. One that
// goes meanwhile was answered by someone else (nuv-fleet had not yet
// looked at it), and is told as opened and closed.
struct PausedWindow {
    WatchedWindow watched;
    std::string lines;
    DWORD seen_at = 0;  // GetTickCount's
};

struct ScreenWatch {
    DWORD pid = 0;
    long next_handle = 1;
    std::vector<WatchedWindow> windows;  // in the order they were seen
    DesktopScan scan;
    DWORD pause_ms = 0;                 // screen_pause_ms() when it started
    std::vector<PausedWindow> pausing;  // seen, and told once pause_ms has passed
    // Out of reach (as set_screens_out_of_reach said when it started): each dialog of
    // the program is hidden as soon as it is shown, and counts as shown
    // until it goes; `hidden` holds those nuv-fleet hid.
    bool out_of_reach = false;
    std::vector<HWND> hidden;
    HWINEVENTHOOK show_hook = nullptr;
    // Dialogs the hook told of as made and not yet seen shown, with
    // GetTickCount's time they were made: looked at often until shown.
    std::vector<std::pair<HWND, DWORD>> coming;
};

// NUV_FLEET_SCREEN_PAUSE: how many milliseconds (0 to 10000) each new dialog
// stays on the desktop before the driver learns of it and answers it, so
// that a person, a screen recorder or the tests' camera can follow a run.
// Read once at the start; false with `why` for a value that is not one.
bool read_screen_pause(std::string &why);
DWORD screen_pause_ms();

// Out of reach: the program's dialogs are hidden from the desktop as soon as
// they are shown, so that no person's click or key can reach them; nuv-fleet
// reads and answers them as before (its answers are messages, which reach a
// hidden window). A hidden window is neither clicked nor, once another
// window is active, typed into. NUV Fleet's window sets it before its first
// run, and shows each device's progress in its row instead; nuv-fleet.exe
// leaves the screens on the desktop for a person to watch.
void set_screens_out_of_reach(bool out_of_reach);

// The watch's start and end on its own thread: out of reach, a hook that
// tells the thread when one of the program's windows is made or shown (the
// thread must then look at its messages, pump_watch_messages). A window
// told of as shown is hidden at once; one told of as made is looked at
// every few milliseconds until it is shown (Wine tells of windows made,
// not of windows shown). Without either news the watch's looks hide them.
void begin_watch(ScreenWatch &watch);
void end_watch(ScreenWatch &watch);
// The thread's messages, the hook's news among them, taken.
void pump_watch_messages();
// How long the watch may wait before its next look, in milliseconds:
// `usual`, or a few while a dialog made is still to be shown.
DWORD next_look_ms(ScreenWatch &watch, DWORD usual);

// One look at the process's dialogs: the lines of what has changed since
// the last look (screens closed, then screens opened, then the end of an
// upload).
std::string watch_screens(ScreenWatch &watch);

// Carries out one command line of the driver's; what the program would
// answer (a dump, or an error line), nothing for input it took.
std::string run_screen_command(ScreenWatch &watch, std::string_view line);

// The process has ended: a close line for every window still known.
std::string close_all_screens(ScreenWatch &watch);

}  // namespace fleet
