// fleet/windows/child_process.h: one upgrader run per device on Windows,
// whose real dialogs are watched and driven from outside, and whose screens
// come to the fleet's loop as the lines the program writes under the
// automation protocol elsewhere.
//
// A thread of its own per program watches its dialogs and carries out the
// driver's commands: a message to another process's window waits until
// that window's thread looks at its messages, and one program's slow
// screen must not hold up the others. The thread hands its lines over and
// wakes the fleet's loop (child_activity_event).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace fleet {

struct ChildWatch;  // the watching thread's side

struct Child {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE errors = nullptr;  // the read end of its standard error
    ChildWatch *watch = nullptr;
    bool output_open = false;  // the watch has lines to come
    bool errors_open = false;
    std::string error_tail;  // the last of its standard error
    bool reaped = false;
    int status = -1;  // its exit code
    bool signalled = false;
};

// Starts the program at `argv[0]` (UTF-8) with the fleet's environment
// less the devices' password, in the fleet's job (it ends with the fleet),
// its windows shown without taking the focus from the person's console.
// False with `why` when it cannot be started.
bool start_child(const std::vector<std::string> &argv, Child &child, std::string &why);

// Hands the driver's commands (whole lines) to the watch, which carries
// them out in order.
void send_to_child(Child &child, const std::string &text);
// Nothing waits to be written on Windows: the commands are the watch's.
void flush_child_input(Child &child);

// The lines the watch has seen since the last call. False once the program
// has ended and its last lines (its screens closed, its exit) are taken.
bool read_child_lines(Child &child, std::vector<std::string> &lines);
// What its standard error holds now, into the tail (and, when `copy` is not
// null, all of it there). False at its end.
bool read_child_errors(Child &child, std::string *copy);

// Collects the exit code once the program has ended; true once it has.
bool reap_child(Child &child);
// Ends the program at once (its exit code is then kKilledStatus).
void kill_child(Child &child);
// Stops the watch and closes every handle.
void close_child(Child &child);

// Set by every watch when it has lines for the loop.
HANDLE child_activity_event();

// The programs started so far and later are no longer ended with the fleet:
// for a console that is closing, whose process Windows is about to end.
void leave_children_running();

// The exit code of a program nuv-fleet ended: 128 + 9, what a kill leaves
// on Linux, so that a report reads alike on both systems.
constexpr UINT kKilledStatus = 137;
constexpr std::size_t kErrorTailLimit = 4096;

}  // namespace fleet
