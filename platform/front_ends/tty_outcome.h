// platform/front_ends/tty_outcome.h: what the run came to, read from the
// screens as they come and go, for the one line the terminal front end
// writes on standard error at the end: the failure box that ended it, the
// success screen, or, when the person stopped it, how far the image got.
#pragma once

#include <string>

#include "platform/ui/front_end_interface.h"

namespace tty {

// Where the image was, as the screens showed it.
enum class Stage {
    wizard,     // nothing asked of the device but its page
    waiting,    // the device is told to fetch; nothing acknowledged yet
    uploading,  // blocks go out
    flashing,   // the delivery has ended; the device writes its flash
    checking,   // the device is asked for its version after the flash
    done,       // the success screen
};

// The image's way to the device. Counts of -1: none shown yet.
struct Delivery {
    Stage stage = Stage::wizard;
    std::string device;                // the address the captions name after "NUV@"
    std::string image;                 // "Target" or "Transition", as the upload screen says
    std::string version;               // the target image's, from the confirm screen
    long long acked = -1, total = -1;  // bytes, the upload screen's last count
    std::string whole;                 // the last image acknowledged whole, by its kind; "": none
};

struct Outcome {
    HWND box = nullptr;  // the last message box shown
    std::string box_text;
    bool box_last = false;  // no dialog opened or closed since it closed
    std::string success;    // the success screen's caption and version
    Delivery delivery;
};

// Takes into `outcome` what a visible dialog shows now. Called for every
// screen as it opens, on each drawing, and once more at the end, so the
// last look decides.
void note_window(Outcome &outcome, const WindowView &view);

// How the program is ending.
enum class Ending {
    exit,         // the program ends itself (a box, the success screen, Cancel)
    interrupted,  // Ctrl-C
    terminated,   // SIGTERM
    hung_up,      // SIGHUP
};

// The outcome as one line, without the program's name. Every text in it
// that came from outside the program is made visible (common/visible_text.h).
std::string outcome_line(const Outcome &outcome, Ending ending);

}  // namespace tty
