// platform/ui/user32.h: what the plain user32 entry points tell
// beyond Win32's own answers.
#pragma once

// Test hook: how many times SetWindowPos has been called in this process.
long set_window_pos_count();
