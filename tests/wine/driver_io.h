// tests/wine/driver_io.h: the Wine driver's line protocol and its access
// to another process's windows, shared by the driver's command files. The
// messages themselves are nuv-fleet's (fleet/windows/window_access.h): the
// test drives the program as nuv-fleet does.
#pragma once

#include <windows.h>

#include "fleet/windows/window_access.h"

constexpr int kLineSize = 2048;
constexpr int kMaxWords = 8;
constexpr int kWordSize = 1024;
constexpr int kTextSize = 4096;

// One command line, split into words (quoted words unescaped).
struct Command {
    int count = 0;
    char words[kMaxWords][kWordSize] = {};
};

// Every command ends with exactly one of these two.
void reply_ok();
void reply_error(const char *why, const char *detail = "");

// TEXT in double quotes with the escapes \\ \" \r \n \t \xHH.
void print_quoted(const char *text);

bool parse_command(const char *line, Command &command);
bool to_number(const char *text, long &value);

// A window's text into `text` (cut to `size`): false when the window did
// not answer in time.
bool window_text(HWND window, char *text, int size);

// The dialog the last wait found, while it is shown; else nullptr.
HWND shown_current_dialog();

// Commands kept in files of their own: the release resources of a program
// file (release_info.cpp) and the text extents of the current dialog
// (text_extents.cpp).
void do_version_info(const Command &c);
// A console program of its own (console_launch.cpp).
void do_start_console(const Command &c);
void do_ctrl_c(const Command &c);
void do_wait_exit(const Command &c);
void do_setenv(const Command &c);
void do_unsetenv(const Command &c);
// Pictures of the screens another program shows (screen_photos.cpp).
void do_photograph_start(const Command &c);
void do_photograph_stop(const Command &c);
void do_manifest(const Command &c);
void do_extents(const Command &c);
