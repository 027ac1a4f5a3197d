// tests/support/sim_process.cpp: runs nuv-device-sim as a child process and talks to it over
// loopback sockets.
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the simulator inherits the test's environment.
extern char **environ;

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

// Takes `args` by value because argv points into these strings, which must live until posix_spawn
// returns. The child's stdout becomes `out_fd`; its stderr becomes `err_fd` only when that is
// non-negative, and otherwise stays the test's own. Returns -1 when the spawn fails.
pid_t spawn(std::vector<std::string> args, int out_fd, int err_fd)
{
    args.insert(args.begin(), DEVICE_SIM);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so DEVICE_SIM must name the executable's path.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads what `fd` gives until it closes or the time runs out.
void read_until(int fd, std::string &into, Clock::time_point deadline, bool stop_at_newline)
{
    char c[512];
    // Ends at the deadline, on end of file or read error, or once a newline is held if
    // `stop_at_newline` is set.
    while (Clock::now() < deadline) {
        if (stop_at_newline && into.find('\n') != std::string::npos)
            return;
        pollfd p{fd, POLLIN, 0};
        int wait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // The wait is at least 1 ms, so a remainder under a millisecond still waits instead of
        // spinning; a timeout loops back to the deadline check.
        if (poll(&p, 1, wait < 1 ? 1 : wait) <= 0)
            continue;
        // Reads one byte at a time when stopping at a newline, so nothing after the first line is
        // taken from the pipe.
        ssize_t n = read(fd, c, stop_at_newline ? 1 : sizeof c);
        if (n <= 0)
            return;
        into.append(c, static_cast<size_t>(n));
    }
}

// Checks waitpid every 10 ms. Returns the exit code, or 128 plus the signal for a killed child
// (SIGTERM gives 143). Returns -1 on timeout or waitpid error.
int wait_status(pid_t pid, int limit_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 || Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Simulator::Simulator(const std::string &address, std::vector<std::string> args,
                     const std::string &log_path, const std::string &errors_path)
    : address_(address), log_path_(log_path)
{
    if (!log_path.empty()) {
        // Removes the previous run's log, so log_lines sees only this run.
        unlink(log_path.c_str());
        args.insert(args.begin(), {"--log", log_path});
    }
    // Each insert goes to the front, so the final order is --port 0 (when the caller gave no
    // --port), --address, --max-seconds, --log, then the caller's own arguments.
    args.insert(args.begin(), {"--address", address, "--max-seconds", "60"});
    if (std::find(args.begin(), args.end(), "--port") == args.end())
        args.insert(args.begin(), {"--port", "0"});
    int errors = -1;
    if (!errors_path.empty()) {
        errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // On this failure, or a failed pipe, nothing is spawned: pid_ stays -1 and port_ stays 0.
        if (errors < 0)
            return;
    }
    int out[2];
    if (pipe(out) != 0) {
        if (errors >= 0)
            close(errors);
        return;
    }
    pid_ = spawn(args, out[1], errors);
    // The parent closes its write end, so the read below sees end of file once the child closes
    // its stdout.
    close(out[1]);
    if (errors >= 0)
        close(errors);
    std::string line;
    if (pid_ > 0)
        read_until(out[0], line, Clock::now() + std::chrono::seconds(10), true);
    close(out[0]);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    ready_line_ = line;
    // The port is the number after the last colon: a ready line ending ":40123" gives 40123. atoi
    // gives 0 when no digits follow.
    size_t colon = line.rfind(':');
    if (colon != std::string::npos)
        port_ = static_cast<unsigned>(std::atoi(line.c_str() + colon + 1));
}

Simulator::~Simulator()
{
    // If SIGTERM does not end the child within 5 s, it is killed and reaped.
    if (pid_ > 0 && stop(SIGTERM, 5000) < 0) {
        kill(pid_, SIGKILL);
        wait_status(pid_, 5000);
    }
}

int Simulator::stop(int signal, int limit_ms)
{
    if (pid_ <= 0)
        return -1;
    if (signal != 0)
        kill(pid_, signal);
    int status = wait_status(pid_, limit_ms);
    // pid_ is cleared only once the child has ended, so a timed-out stop still leaves the
    // destructor to kill it.
    if (status >= 0)
        pid_ = -1;
    return status;
}

std::vector<std::string> Simulator::log_lines() const
{
    // The simulator may be writing while this reads: a line without its
    // newline yet is left for the next look rather than taken cut.
    std::ifstream in(log_path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline is never returned, and a missing file gives no lines.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Finished run_to_end(std::vector<std::string> args, int limit_ms)
{
    Finished result;
    int out[2], err[2];
    if (pipe(out) != 0)
        return result;
    if (pipe(err) != 0)
        return result;
    pid_t pid = spawn(std::move(args), out[1], err[1]);
    close(out[1]);
    close(err[1]);
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // stdout is read to its end first, then stderr, under one shared deadline.
    read_until(out[0], result.out, deadline, false);
    read_until(err[0], result.err, deadline, false);
    close(out[0]);
    close(err[0]);
    if (pid > 0) {
        // Waits up to `limit_ms` again; on a timeout the child is killed and reaped, and status
        // stays -1.
        result.status = wait_status(pid, limit_ms);
        if (result.status < 0) {
            kill(pid, SIGKILL);
            wait_status(pid, 5000);
        }
    }
    return result;
}

std::string exchange(const std::string &address, unsigned port, const std::string &request,
                     int *connect_errno)
{
    std::string reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result = connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    if (connect_errno != nullptr)
        *connect_errno = result == 0 ? 0 : errno;
    if (result == 0) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (request.empty())
            shutdown(fd, SHUT_WR);  // a connection that brings no request at all
        char chunk[4096];
        ssize_t n;
        // Stops when the peer closes, or on an error, which includes the 5 s receive timeout.
        while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0)
            reply.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

std::string get(const Simulator &sim, const std::string &target, const std::string &authorization)
{
    // The head the upgrader sends.
    std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 192.168.2.110\r\nConnection: close\r\n";
    if (!authorization.empty())
        request += authorization + "\r\n";
    return exchange(sim.address(), sim.port(), request + "\r\n");
}

std::vector<Json> log_records(const Simulator &sim, const std::string &what)
{
    std::vector<Json> out;
    for (const std::string &line : sim.log_lines()) {
        Json record;
        if (!parse_json(line, record)) {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        // "connection" picks records that have that key; any other name picks records whose
        // "event" text equals it.
        bool wanted = what == "connection" ? record.has("connection")
                                           : record.has("event") && record["event"].text == what;
        if (wanted)
            out.push_back(record);
    }
    return out;
}

}  // namespace simtest
