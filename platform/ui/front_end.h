// platform/ui/front_end.h: the table of calls the window layer makes
// to the front end it runs under. It includes nothing of the layer, so
// the layer's files can call a front end without taking in what front
// ends call (platform/ui/front_end_interface.h).
#pragma once

#include <string>

#include "platform/win32.h"

// A progress bar's range and position.
struct BarState {
    int low = 0, high = 0, position = 0;
};

// What the window layer tells the front end. Called on whichever thread
// caused it, without the layer's lock held; the calls for one window come in
// order (opened, then closed).
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // A dialog has handled WM_INITDIALOG and is now visible.
    virtual void opened(HWND dialog, int template_id) = 0;
    // A dialog or message box has ended or been destroyed.
    virtual void closed(HWND window) = 0;
    // A message box is up and waits for a button.
    virtual void message_box(HWND box, UINT style, const std::string &caption,
                             const std::string &text) = 0;
    // Something visible changed (a text, a position, a selection).
    virtual void changed() {}
    // Progress bar `control_id` of `dialog` has a new range (`now`); `before`
    // is the range it had and where it stood in it. A screen whose bar
    // starts over has ended a piece of work: `before` tells how far it got.
    virtual void range_set(HWND dialog, int control_id, const BarState &before, const BarState &now)
    {
        (void)dialog;
        (void)control_id;
        (void)before;
        (void)now;
    }
    // The process is about to end with this status.
    virtual void exiting(UINT exit_code) = 0;
};
