// fleet/linux/stop_requests.cpp: Ctrl-C (SIGINT), SIGTERM and SIGHUP (a
// dropped session), each one stop request: the handler only writes a byte
// to a pipe the fleet's polls watch, and the requests are taken in the loop.
#include "fleet/stop_requests.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "fleet/linux/stop_pipe.h"

namespace fleet {

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int number)
{
    int saved = errno;
    char byte = static_cast<char>(number);
    ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

bool install_stop_requests(std::string &why)
{
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A child that has ended leaves its input pipe without a reader.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

void request_stop() { on_stop_signal(SIGINT); }

int take_stop_requests()
{
    char bytes[16];
    int taken = 0;
    ssize_t n;
    while ((n = read(g_signal_pipe[0], bytes, sizeof bytes)) > 0)
        taken += static_cast<int>(n);
    return taken;
}

bool stop_requested()
{
    pollfd waiting{g_signal_pipe[0], POLLIN, 0};
    return g_signal_pipe[0] >= 0 && poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
}

int stop_pipe_fd() { return g_signal_pipe[0]; }

}  // namespace fleet
