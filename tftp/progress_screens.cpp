// tftp/progress_screens.cpp: the dialog procedure of the waiting and
// upload screens.
#include "tftp/progress_screens.h"

#include "core/failure.h"
#include "core/screen_window.h"

INT_PTR CALLBACK abort_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        center_window(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
        DestroyWindow(dialog);
        fail_and_end(kUserAbortText);
    }
    return FALSE;
}
