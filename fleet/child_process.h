// fleet/child_process.h: one upgrader program run per device, its lines read
// and its commands carried to it from the fleet's one loop, and the wait of
// that loop. Each system has its side: on Linux a child with pipes that
// speaks the automation protocol (fleet/linux/child_process.cpp); on Windows
// the real program, whose dialogs are watched from outside and told as the
// same lines (fleet/windows/child_process.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fleet {

// What a system keeps of a running program (its process and its pipes, or
// its watch), freed with the record.
struct ChildSystem;
void release_child_system(ChildSystem *system);
struct ChildSystemRelease {
    void operator()(ChildSystem *system) const { release_child_system(system); }
};

struct Child {
    std::unique_ptr<ChildSystem, ChildSystemRelease> system;
    std::string error_tail;  // the last of its standard error
    bool reaped = false;
    int status = -1;  // its exit status; on Linux 128 + the signal that ended it
    bool signalled = false;
};

// Starts `argv` (argv[0] the program's path) with the fleet's environment
// less the devices' password, so that it ends when the fleet ends and a
// Ctrl-C at the terminal is the fleet's to act on. False with `why` when it
// cannot be started.
bool start_child(const std::vector<std::string> &argv, Child &child, std::string &why);

// Queues commands (whole lines) and hands over what can be taken now.
void send_to_child(Child &child, const std::string &text);
// Hands over more of the queue; call when the loop's wait has ended.
void flush_child_input(Child &child);

// The program's lines since the last call, complete ones only. False at the
// end of its output (the program has ended and its last lines are taken).
bool read_child_lines(Child &child, std::vector<std::string> &lines);
// Whether lines may still come (read_child_lines has not yet returned false).
bool child_output_open(const Child &child);
// What its standard error holds now, into the tail (and, when `copy` is not
// null, all of it there). False at its end.
bool read_child_errors(Child &child, std::string *copy);

// Collects the exit status once the program has ended; true once it has.
bool reap_child(Child &child);
// Ends the program at once.
void kill_child(Child &child);
// Closes what is still open of it.
void close_child(Child &child);

// Waits at most `ms` milliseconds, and less once one of `children` has
// something to read or room for its commands, or, with `stop_wakes`, once a
// stop request (stop_requests.h) is waiting to be taken.
void wait_for_children(const std::vector<Child *> &children, int ms, bool stop_wakes);

// The line length beyond which a line is cut: far above the longest line
// the program writes (a dump's text control holds at most a page).
constexpr std::size_t kChildLineLimit = 1 << 20;
constexpr std::size_t kErrorTailLimit = 4096;

}  // namespace fleet
