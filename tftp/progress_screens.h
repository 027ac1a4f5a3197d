// tftp/progress_screens.h: the dialog procedure of the TFTP side's two
// progress screens, the waiting screen and the upload screen.
#pragma once

#include "platform/win32.h"

// Centres the screen; Cancel (or Escape) ends the run as a User Abort.
INT_PTR CALLBACK abort_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
