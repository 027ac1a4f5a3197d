// tftp/completion.h: what follows a transfer, in its order: the flash
// wait, the re-query of the device, the version check and the success
// screen.
#pragma once

#include "platform/win32.h"
#include "tftp/session_record.h"

// Waits for the flash, then, after a complete transfer, asks the device
// again and checks its version; a failure is shown in the failure box, and
// success after the target image on the success screen. Returns when the
// person has seen the outcome (the listener then ends the run) or, after
// a transition image, at once.
void complete_upgrade(TftpSession *session, UploadOutcome outcome);

INT_PTR CALLBACK success_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
