// fleet/linux/password_source.cpp: the password from the environment or
// from the terminal (/dev/tty); the terminal's modes are put back on every
// way out.
#include "fleet/password_source.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace fleet {

namespace {

constexpr const char kPrompt[] = "Password for the devices whose line has none: ";

// Set only by the handler and read by the prompt loop; each PromptSignals clears it, so a signal
// from an earlier prompt does not end this one.
volatile sig_atomic_t g_interrupted = 0;

extern "C" void on_prompt_signal(int) { g_interrupted = 1; }

// The signals that end a prompt: each interrupts the read (no SA_RESTART)
// instead of killing the process with echo still off.
struct PromptSignals {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    struct sigaction saved[5]{};

    // The action's flags stay zero, so SA_RESTART is not set and a blocked read returns EINTR;
    // each earlier action is kept in `saved` for the destructor.
    PromptSignals()
    {
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = on_prompt_signal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 5; ++i)
            sigaction(kSignals[i], &action, &saved[i]);
    }
    ~PromptSignals()
    {
        for (int i = 0; i < 5; ++i)
            sigaction(kSignals[i], &saved[i], nullptr);
    }
};

// The terminal's modes, put back when the record goes.
struct EchoOff {
    int fd;
    termios saved{};
    bool changed = false;

    explicit EchoOff(int terminal) : fd(terminal)
    {
        if (tcgetattr(fd, &saved) != 0)
            return;
        termios quiet = saved;
        // ECHONL is cleared too, so even the closing newline is not echoed.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // Line mode and the signal keys stay on, so Ctrl-C still raises SIGINT, which the handler
        // turns into an end of the prompt.
        quiet.c_lflag |= ICANON | ISIG;
        changed = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (changed)
            tcsetattr(fd, TCSAFLUSH, &saved);
    }
};

void say(int fd, const char *text)
{
    // A failed write of the prompt does not stop the read.
    ssize_t ignored = write(fd, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

SecretResult password_from_environment(std::string &password, std::string &why)
{
    const char *value = std::getenv(kPasswordVariable);
    if (value == nullptr)
        return SecretResult::none;
    std::string taken = value;
    // Removed once copied, so programs this process starts later do not inherit it.
    unsetenv(kPasswordVariable);
    return take_password(taken, kPasswordVariable, false, password, why);
}

SecretResult ask_password_on_terminal(std::string &password, std::string &why)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("--ask-password needs a terminal: /dev/tty: ") + std::strerror(errno);
        return SecretResult::bad;
    }
    std::string answer;
    bool ended = false, interrupted = false;
    {
        // Declared before `echo`, so it is destroyed after it: the modes are put back while a
        // signal still only sets the flag.
        PromptSignals signals;
        EchoOff echo(fd);
        if (!echo.changed) {
            close(fd);
            why = "--ask-password: the terminal's echo cannot be turned off";
            return SecretResult::bad;
        }
        say(fd, kPrompt);
        while (!ended && !g_interrupted) {
            char c;
            ssize_t n = read(fd, &c, 1);
            // After EINTR the loop condition sees the flag and ends the prompt.
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 (end of input) ends it too; past the limit characters are dropped, so
            // with a limit of 4 the answer holds at most 5.
            if (n <= 0 || c == '\n' || c == '\r')
                ended = true;
            else if (answer.size() <= kPasswordLimit)
                answer += c;
        }
        interrupted = g_interrupted != 0;
        // The Enter the user typed was not echoed.
        say(fd, "\n");
    }
    close(fd);
    return take_password(answer, "--ask-password", interrupted, password, why);
}

}  // namespace fleet
