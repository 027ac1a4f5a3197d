// tests/support/sim_process.h: runs nuv-device-sim as a child process and talks to it over loopback
// sockets.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/json_reader.h"

namespace simtest {

// A running simulator; the constructor waits for its ready line, the
// destructor stops it (SIGTERM, then SIGKILL if it lingers). Its standard
// error goes to `errors_path` when one is given, else to the test's own.
class Simulator {
public:
    Simulator(const std::string &address, std::vector<std::string> args,
              const std::string &log_path, const std::string &errors_path = "");
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    const std::string &ready_line() const { return ready_line_; }
    const std::string &address() const { return address_; }
    unsigned port() const { return port_; }
    // Sends SIGTERM (unless `signal` is 0) and waits up to `limit_ms` for
    // the end; the exit status, or -1 if it did not end.
    int stop(int signal, int limit_ms);
    std::vector<std::string> log_lines() const;

private:
    pid_t pid_ = -1;
    std::string address_;
    unsigned port_ = 0;
    std::string ready_line_;
    std::string log_path_;
};

struct Finished {
    int status = -1;  // exit status, -1 if it did not end in time
    std::string out, err;
};
// Runs the simulator with `args` to its end (at most `limit_ms`).
Finished run_to_end(std::vector<std::string> args, int limit_ms);

// One connection: sends `request`, reads until the peer closes (at most
// 5 s). `connect_errno` gets 0 or the connect's errno.
std::string exchange(const std::string &address, unsigned port, const std::string &request,
                     int *connect_errno = nullptr);
std::string get(const Simulator &sim, const std::string &target,
                const std::string &authorization = "");

// The simulator's log records of one kind: "connection" for its web
// connections, else the events of that name ("fetch", "flash", ...). A line
// that is not JSON fails the test.
std::vector<Json> log_records(const Simulator &sim, const std::string &what);

}  // namespace simtest
