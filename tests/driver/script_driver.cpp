// tests/driver/script_driver.cpp: the script-front-end driver for tests.
#include "tests/driver/script_driver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/protocol_quoting.h"
#include "common/write_all.h"

// The process environment, copied into the child's environment by the constructor.
extern char **environ;

namespace driver {

namespace {

// compare limits its count to the length of s, so a shorter s never matches: s = "err" against
// "error " compares "err" with "error " and gives a nonzero result.
bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A line of the program's read by the protocol's one reader; false for a
// malformed line or one of another kind.
bool read_line(const std::string &line, LineKind kind, ProgramLine &out)
{
    // The reason is thrown away; callers only need to know whether the line parsed and is of the
    // wanted kind.
    std::string why;
    return parse_program_line(line, out, why) && out.kind == kind;
}

// An event line (open, close, msgbox, range, exit); an empty event for any
// other line or a malformed one.
Event parse_event(const std::string &line)
{
    Event e;
    e.line = line;
    ProgramLine p;
    std::string why;
    if (!parse_program_line(line, p, why))
        return e;
    switch (p.kind) {
    case LineKind::open:
        e.kind = Event::Kind::open;
        e.handle = p.handle;
        e.template_id = p.template_id;
        break;
    case LineKind::close:
        e.kind = Event::Kind::close;
        e.handle = p.handle;
        break;
    case LineKind::msgbox:
        e.kind = Event::Kind::msgbox;
        e.handle = p.handle;
        e.style = p.style;
        e.caption = p.caption;
        e.text = p.text;
        break;
    case LineKind::range:
        e.kind = Event::Kind::range;
        e.handle = p.handle;
        e.range = p.range;
        break;
    case LineKind::exit:
        e.kind = Event::Kind::exit;
        e.code = p.code;
        break;
    // Caption, control, end and error lines leave kind as none, so the event tests false;
    // take_line sorts those out by prefix before it gets here.
    default: break;
    }
    return e;
}

// control H ID CLASS "text" [range=L..H pos=P] [items="a","b" sel=N] [focus]
bool parse_control(const std::string &line, DumpControl &c)
{
    ProgramLine p;
    if (!read_line(line, LineKind::control, p))
        return false;
    c = p.control;
    return true;
}

std::string describe(const std::string &what, const std::string &transcript,
                     const std::string &errors)
{
    return "timed out waiting for " + what + "\n--- program output ---\n" + transcript +
           "--- standard error ---\n" + errors;
}

}  // namespace

// On a miss, the function records a failure but lets the test go on, returning a function-local
// static empty control so the reference stays valid.
const DumpControl &Dump::control(int id) const
{
    if (const DumpControl *c = find(id))
        return *c;
    ADD_FAILURE() << "window " << handle << " has no control " << id;
    static const DumpControl none;
    return none;
}

bool Dump::has(int id) const { return find(id) != nullptr; }

Program::Program(std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> env)
{
    // Each pipe is O_CLOEXEC so that execve closes the original ends in the child; the copies that
    // dup2 puts on descriptors 0, 1 and 2 do not carry that flag and survive.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // Inherited NUV_UI and any name that env overrides are dropped, then NUV_UI=script and the env
    // pairs are appended; this way the child gets only one entry per name.
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "NUV_UI";
        for (auto &[key, value] : env)
            replaced = replaced || key == name;
        if (!replaced)
            environment.push_back(entry);
    }
    environment.push_back("NUV_UI=script");
    for (auto &[key, value] : env)
        environment.push_back(key + "=" + value);
    // The pointers point into argv and environment, which live until execve, so the child needs no
    // allocation after fork.
    std::vector<char *> args, envp;
    for (std::string &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        // Exit code 127 marks a program that could not be started; _exit leaves the parent's
        // atexit handlers and stdio buffers alone in the child.
        _exit(127);
    }
    // Closing the parent's copies of the child's write ends is what lets the reader threads see
    // end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // When fork fails, no reader thread starts; the destructor skips reap because pid_ is
    // negative, and it only closes the descriptors.
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    out_reader_ = std::thread(&Program::read_output, this);
    err_reader_ = std::thread(&Program::read_errors, this);
}

Program::~Program()
{
    // Limit(0) polls once; a program that still runs is killed and then waited for up to five
    // seconds, before the readers are joined.
    if (pid_ > 0 && !reap(Limit(0))) {
        kill(pid_, SIGKILL);
        reap(Limit(5000));
    }
    if (in_fd_ >= 0)
        close(in_fd_);
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

// Splits the output at each '\n' and hands every whole line to take_line; text after the last
// newline at end of file is not handed on.
void Program::read_output()
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] != '\n') {
                pending += chunk[i];
                continue;
            }
            take_line(pending);
            pending.clear();
        }
    }
    // Setting out_closed_ and notifying, with the lock held, makes wait_for, dump and wait_exit
    // stop waiting for lines that can no longer come.
    std::lock_guard<std::mutex> guard(lock_);
    out_closed_ = true;
    changed_.notify_all();
}

// Standard error is kept raw, with no line splitting, only for failure messages and error_output.
void Program::read_errors()
{
    char chunk[4096];
    for (;;) {
        ssize_t n = read(err_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> guard(lock_);
        stderr_.append(chunk, static_cast<size_t>(n));
    }
}

// Error lines go both to errors_ and to answers_, so that dump can claim its own refusal and
// remove it from errors_. Caption, control and end lines go to answers_ only. Other lines become
// events, and a line that is none of these is recorded as an error.
void Program::take_line(const std::string &line)
{
    std::lock_guard<std::mutex> guard(lock_);
    transcript_ += line + "\n";
    if (starts_with(line, "error ")) {
        errors_.push_back(line);
        answers_.push_back(line);
    } else if (starts_with(line, "caption ") || starts_with(line, "control ") ||
               starts_with(line, "end ")) {
        answers_.push_back(line);
    } else {
        Event e = parse_event(line);
        if (!e)
            errors_.push_back("unreadable line from the program: " + line);
        else {
            if (e.kind == Event::Kind::exit)
                announced_exit_ = e.code;
            events_.push_back(e);
        }
    }
    changed_.notify_all();
}

Event Program::next(Limit limit)
{
    return wait_for([](const Event &) { return true; }, "any event", limit);
}

// Events are scanned in arrival order, and only the first match is removed. The deadline is fixed
// once, so a limit of 10000 gives ten seconds in all, however many wakeups come.
Event Program::wait_for(const std::function<bool(const Event &)> &match, const std::string &what,
                        Limit limit)
{
    std::unique_lock<std::mutex> guard(lock_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (match(*it)) {
                Event e = *it;
                events_.erase(it);
                return e;
            }
        }
        // Once output has closed, no wait is made, because nothing more can come. An ordinary
        // wakeup falls through to scan the queue again. A timeout reported before the deadline
        // goes back round the loop.
        if (out_closed_ || changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
            if (!out_closed_ && std::chrono::steady_clock::now() < deadline)
                continue;
            // One last look: the line may have come with the close.
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (match(*it)) {
                    Event e = *it;
                    events_.erase(it);
                    return e;
                }
            }
            ADD_FAILURE() << describe(what, transcript_, stderr_);
            return Event{};
        }
    }
}

// Holds the lock only to scan the queue; the matching event stays queued for a later wait.
bool Program::queued(const std::function<bool(const Event &)> &match)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const Event &e : events_)
        if (match(e))
            return true;
    return false;
}

Event Program::wait_open(int template_id, Limit limit)
{
    return wait_for(
        [&](const Event &e) { return e.kind == Event::Kind::open && e.template_id == template_id; },
        "dialog " + std::to_string(template_id) + " to open", limit);
}

Event Program::wait_close(long handle, Limit limit)
{
    return wait_for(
        [&](const Event &e) { return e.kind == Event::Kind::close && e.handle == handle; },
        "window " + std::to_string(handle) + " to close", limit);
}

Event Program::wait_msgbox(Limit limit)
{
    return wait_for([](const Event &e) { return e.kind == Event::Kind::msgbox; }, "a message box",
                    limit);
}

// Polls waitpid with WNOHANG every 5 ms until the deadline. exited_ caches the result, so later
// calls never wait on a pid that has already been reaped. A death by signal gives status -1 and
// appends the signal number to stderr_.
bool Program::reap(Limit limit)
{
    if (exited_)
        return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (WIFSIGNALED(status))
                stderr_ += "\n[killed by signal " + std::to_string(WTERMSIG(status)) + "]\n";
            return true;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The program announces its exit code before it ends, so after the reap this waits up to five
// seconds for the output reader to finish. It then fails on a death by signal, on a missing
// announcement, or on a mismatch, in that order.
int Program::wait_exit(Limit limit)
{
    if (!reap(limit)) {
        std::lock_guard<std::mutex> guard(lock_);
        ADD_FAILURE() << describe("the program to end", transcript_, stderr_);
        return -1;
    }
    // The announcement comes before the end; let the reader catch up.
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(5), [&] { return out_closed_; });
    if (status_ < 0)
        ADD_FAILURE() << "the program did not end normally\n" << stderr_;
    else if (announced_exit_ < 0)
        ADD_FAILURE() << "the program ended with " << status_ << " without announcing it\n"
                      << transcript_;
    else if (announced_exit_ != status_)
        ADD_FAILURE() << "the program announced exit " << announced_exit_ << " but ended with "
                      << status_;
    return status_;
}

bool Program::running() { return !reap(Limit(0)); }

// Each round is a full dump given the whole limit, so the total time can go past the limit; rounds
// are 2 ms apart, and a refused dump returns at once.
Dump Program::wait_dump(long handle, const std::function<bool(const Dump &)> &ready, Limit limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Dump d = dump(handle, limit);
        if (!d.error.empty() || ready(d))
            return d;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "window " << handle
                          << " never reached the awaited state; last caption \"" << d.caption
                          << "\"";
            return d;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Consumes answers_ from the front. For handle 42 the refusal prefix is `error "dump 42:`. Lines
// before "caption 42 " are dropped, and started keeps control and end lines from an earlier,
// unfinished dump of the same handle from mixing in.
Dump Program::dump(long handle, Limit limit)
{
    send("dump " + std::to_string(handle));
    Dump d;
    d.handle = handle;
    std::string h = std::to_string(handle);
    std::string own_error = "error \"dump " + h + ":";
    std::unique_lock<std::mutex> guard(lock_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool started = false;
    for (;;) {
        while (!answers_.empty()) {
            std::string line = answers_.front();
            answers_.pop_front();
            // Removing the refusal from errors_ keeps a refusal that the caller checks through
            // d.error out of errors().
            if (starts_with(line, own_error)) {
                d.error = line;
                auto it = std::find(errors_.begin(), errors_.end(), line);
                if (it != errors_.end())
                    errors_.erase(it);
                return d;
            }
            // The space after the handle keeps handle 4 from matching "caption 42 ...".
            if (starts_with(line, "caption " + h + " ")) {
                started = true;
                ProgramLine caption;
                if (!read_line(line, LineKind::caption, caption))
                    ADD_FAILURE() << "unreadable caption line: " << line;
                d.caption = caption.text;
            } else if (started && starts_with(line, "control " + h + " ")) {
                DumpControl c;
                if (!parse_control(line, c))
                    ADD_FAILURE() << "unreadable control line: " << line;
                d.controls.push_back(c);
            } else if (started && line == "end " + h) {
                return d;
            }
        }
        if (out_closed_ || changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
            if (!out_closed_ && std::chrono::steady_clock::now() < deadline)
                continue;
            ADD_FAILURE() << describe("the dump of " + h, transcript_, stderr_);
            d.error = "no answer";
            return d;
        }
    }
}

void Program::send(const std::string &line)
{
    // A false result means the program has gone; its end shows in wait_exit.
    write_all(in_fd_, line + "\n");
}

// Setting in_fd_ to -1 stops the destructor from closing the descriptor again; a later send then
// writes to -1, and its result is ignored.
void Program::close_input()
{
    if (in_fd_ >= 0)
        close(in_fd_);
    in_fd_ = -1;
}

void Program::click(long handle, int id)
{
    send("click " + std::to_string(handle) + " " + std::to_string(id));
}

void Program::type(long handle, int id, const std::string &text)
{
    // The text is quoted so that spaces, quotes and control bytes stay inside the one command
    // line.
    send("type " + std::to_string(handle) + " " + std::to_string(id) + " " + protocol_quote(text));
}

void Program::select(long handle, int id, int index)
{
    send("select " + std::to_string(handle) + " " + std::to_string(id) + " " +
         std::to_string(index));
}

// The key name is sent as given, without the quoting that type applies.
void Program::key(long handle, const std::string &key)
{
    send("key " + std::to_string(handle) + " " + key);
}

void Program::press(long handle, int id)
{
    send("press " + std::to_string(handle) + " " + std::to_string(id));
}

// Returns a copy made under the lock, since the reader thread may append at any time.
std::vector<std::string> Program::errors()
{
    std::lock_guard<std::mutex> guard(lock_);
    return errors_;
}

std::string Program::error_output()
{
    std::lock_guard<std::mutex> guard(lock_);
    return stderr_;
}

std::string Program::transcript()
{
    std::lock_guard<std::mutex> guard(lock_);
    return transcript_;
}

}  // namespace driver
