// core/failure.h: the failure box, and the end of the run after a failure.
#pragma once

// What the failure box says after Cancel on any screen after the address
// screen.
constexpr char kUserAbortText[] = "Upgrade Failed: User Abort";

// The failure box: one OK button, no icon, task-modal, caption
// "NUV Firwmare Upgrade Error" unless one is given. Returns MessageBoxA's
// result.
int show_failure(const char *text, const char *caption = nullptr);

// Shows `text` in the failure box, then ends the process with status 0,
// whichever thread calls it: every failure the person cannot recover from,
// and every Cancel after the address screen, ends this way.
[[noreturn]] void fail_and_end(const char *text);
