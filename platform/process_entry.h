// platform/process_entry.h: how a native program's main enters the system:
// the process made ready, the front end started, WinMain run.
#pragma once

// First thing in main: a peer that goes away must show up as an error from
// a call, not kill the process (Windows has no SIGPIPE).
void begin_native_process();

// Starts the front end for `program`, runs the system's WinMain with
// `command_line` and ends the process with its result. Returns 2 only when
// no front end can start (it has said why on standard error).
int run_system(const char *program, char *command_line);
