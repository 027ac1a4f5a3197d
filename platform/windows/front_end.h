// platform/windows/front_end.h: the table of calls the window layer makes
// to the front end it runs under. It includes nothing of the layer, so
// the layer's files can call a front end without taking in what front
// ends call (platform/windows/front_end_interface.h).
#pragma once

#include <string>

#include "platform/win32.h"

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
    // The process is about to end with this status.
    virtual void exiting(UINT exit_code) = 0;
};
