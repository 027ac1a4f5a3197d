// fleet/child_process.h: one program run as a child with pipes on
// its standard input, output and error, read and written without blocking
// from the fleet's one poll loop.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace fleet {

struct Child {
    pid_t pid = -1;
    int in_fd = -1;       // the child's standard input; -1 once closed
    int out_fd = -1;      // its standard output; -1 after the end of it
    int err_fd = -1;      // its standard error; -1 after the end of it
    std::string outbox;   // commands not yet taken by the pipe
    std::string partial;  // an output line not yet ended
    bool line_too_long = false;
    std::string error_tail;  // the last of its standard error
    bool reaped = false;
    int status = -1;  // exit status, or 128 + signal
    bool signalled = false;
};

// Starts `argv` with the fleet's environment and NUV_UI=script, in a
// process group of its own (a Ctrl-C at the terminal is the fleet's to
// act on, not the children's) and ended by the kernel if the fleet dies.
// False with `why` when it cannot be started.
bool start_child(const std::vector<std::string> &argv, Child &child, std::string &why);

// Queues a command and writes what the pipe takes now.
void send_to_child(Child &child, const std::string &text);
// Writes more of the outbox; call when the input pipe is writable.
void flush_child_input(Child &child);

// Reads what the output pipe holds now and appends its complete lines to
// `lines`. Returns false at the end of the output.
bool read_child_lines(Child &child, std::vector<std::string> &lines);
// Reads what standard error holds now into the child's tail (and, when
// `copy` is not null, all of it there). False at its end.
bool read_child_errors(Child &child, std::string *copy);

// Collects the exit status if the child has ended; true once it has.
bool reap_child(Child &child);
void kill_child(Child &child);
// Closes the pipes still open.
void close_child(Child &child);

// The line length beyond which a line is cut: far above the longest line
// the program writes (a dump's text control holds at most a page).
constexpr std::size_t kChildLineLimit = 1 << 20;
constexpr std::size_t kErrorTailLimit = 4096;

}  // namespace fleet
