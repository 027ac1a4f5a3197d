// fleet/linux/child_process.cpp: the program as a child with pipes on its
// standard input, output and error, speaking the automation protocol
// (NUV_UI=script): fork and exec, reads and writes that never block the
// fleet's poll loop, the reaping of the child, and that poll.
#include "fleet/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fleet/linux/stop_pipe.h"

extern char **environ;

namespace fleet {

struct ChildSystem {
    pid_t pid = -1;
    int in_fd = -1;       // the child's standard input; -1 once closed
    int out_fd = -1;      // its standard output; -1 after the end of it
    int err_fd = -1;      // its standard error; -1 after the end of it
    std::string outbox;   // commands not yet taken by the pipe
    std::string partial;  // an output line not yet ended
    bool line_too_long = false;
};

namespace {

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Four pipes, each end closed when the record goes unless taken.
struct Pipes {
    int fds[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};

    bool open_all()
    {
        for (auto &pair : fds)
            if (pipe2(pair, O_CLOEXEC) != 0)
                return false;
        return true;
    }
    int take(int &fd)
    {
        int taken = fd;
        fd = -1;
        return taken;
    }
    ~Pipes()
    {
        for (auto &pair : fds) {
            close_fd(pair[0]);
            close_fd(pair[1]);
        }
    }
};

void set_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The environment for the child: the fleet's own with NUV_UI=script, and
// never the devices' password (the fleet types it into the password screen).
std::vector<std::string> child_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "NUV_UI=", 7) != 0 && std::strncmp(*e, "NUV_FLEET_PASSWORD=", 19) != 0)
            env.emplace_back(*e);
    env.emplace_back("NUV_UI=script");
    return env;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const int in[2], const int out[2], const int err[2], pid_t parent,
                             char *const *argv, char *const *envp, int report_fd)
{
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    // An ignored SIGPIPE and a blocked mask would carry over into the program.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

void close_pipes(ChildSystem &c)
{
    close_fd(c.in_fd);
    close_fd(c.out_fd);
    close_fd(c.err_fd);
}

}  // namespace

void release_child_system(ChildSystem *system)
{
    if (system == nullptr)
        return;
    close_pipes(*system);
    delete system;
}

bool start_child(const std::vector<std::string> &argv, Child &child, std::string &why)
{
    std::vector<std::string> env = child_environment();
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // The child's input, output and error, and the pipe that carries an
    // exec's failure back: each closed here once the child has its ends.
    Pipes p;
    if (!p.open_all()) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int *in = p.fds[0], *out = p.fds[1], *err = p.fds[2], *report = p.fds[3];
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        exec_child(in, out, err, parent, args.data(), envp.data(), report[1]);
    int fork_error = errno;
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(fork_error);
        return false;
    }
    // The report pipe closes at the exec, or carries the exec's error.
    int exec_error = 0;
    ssize_t n;
    do
        n = read(report[0], &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    child = Child{};
    child.system.reset(new ChildSystem);
    ChildSystem &c = *child.system;
    c.pid = pid;
    c.in_fd = p.take(in[1]);
    c.out_fd = p.take(out[0]);
    c.err_fd = p.take(err[0]);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        why = argv[0] + ": " + std::strerror(exec_error);
        close_pipes(c);
        int status;
        waitpid(pid, &status, 0);
        child.system.reset();
        return false;
    }
    set_non_blocking(c.in_fd);
    set_non_blocking(c.out_fd);
    set_non_blocking(c.err_fd);
    return true;
}

void flush_child_input(Child &child)
{
    if (!child.system)
        return;
    ChildSystem &c = *child.system;
    while (c.in_fd >= 0 && !c.outbox.empty()) {
        ssize_t n = write(c.in_fd, c.outbox.data(), c.outbox.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // The program has stopped reading: it has ended or is ending.
            c.outbox.clear();
            close_fd(c.in_fd);
            return;
        }
        c.outbox.erase(0, static_cast<std::size_t>(n));
    }
}

void send_to_child(Child &child, const std::string &text)
{
    if (!child.system || child.system->in_fd < 0)
        return;
    child.system->outbox += text;
    flush_child_input(child);
}

// Reads what a non-blocking pipe holds now, handing each chunk to `take`.
// True while the pipe is open; at its end (or an error) closes it.
template <typename Take> bool drain_pipe(int &fd, Take take)
{
    char chunk[8192];
    for (;;) {
        if (fd < 0)
            return false;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0) {
            close_fd(fd);
            return false;
        }
        take(chunk, static_cast<std::size_t>(n));
    }
}

bool read_child_lines(Child &child, std::vector<std::string> &lines)
{
    if (!child.system)
        return false;
    ChildSystem &c = *child.system;
    return drain_pipe(c.out_fd, [&](const char *chunk, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            char ch = chunk[i];
            if (ch != '\n') {
                if (c.partial.size() < kChildLineLimit)
                    c.partial += ch;
                else
                    c.line_too_long = true;
                continue;
            }
            if (!c.line_too_long)
                lines.push_back(c.partial);
            c.partial.clear();
            c.line_too_long = false;
        }
    });
}

bool child_output_open(const Child &child) { return child.system && child.system->out_fd >= 0; }

bool read_child_errors(Child &child, std::string *copy)
{
    if (!child.system)
        return false;
    return drain_pipe(child.system->err_fd, [&](const char *chunk, std::size_t n) {
        child.error_tail.append(chunk, n);
        if (child.error_tail.size() > kErrorTailLimit)
            child.error_tail.erase(0, child.error_tail.size() - kErrorTailLimit);
        if (copy != nullptr)
            copy->append(chunk, n);
    });
}

bool reap_child(Child &child)
{
    if (child.reaped || !child.system || child.system->pid <= 0)
        return true;
    int status = 0;
    pid_t done = waitpid(child.system->pid, &status, WNOHANG);
    if (done != child.system->pid)
        return false;
    child.reaped = true;
    if (WIFEXITED(status)) {
        child.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        child.status = 128 + WTERMSIG(status);
        child.signalled = true;
    }
    return true;
}

void kill_child(Child &child)
{
    if (child.system && child.system->pid > 0 && !child.reaped)
        kill(child.system->pid, SIGKILL);
}

void close_child(Child &child)
{
    if (child.system)
        close_pipes(*child.system);
}

void wait_for_children(const std::vector<Child *> &children, int ms, bool stop_wakes)
{
    std::vector<pollfd> fds;
    if (stop_wakes)
        fds.push_back({stop_pipe_fd(), POLLIN, 0});
    for (Child *child : children) {
        if (!child->system)
            continue;
        ChildSystem &c = *child->system;
        if (c.out_fd >= 0)
            fds.push_back({c.out_fd, POLLIN, 0});
        if (c.err_fd >= 0)
            fds.push_back({c.err_fd, POLLIN, 0});
        if (c.in_fd >= 0 && !c.outbox.empty())
            fds.push_back({c.in_fd, POLLOUT, 0});
    }
    poll(fds.data(), fds.size(), ms);
}

}  // namespace fleet
