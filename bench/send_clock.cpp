// bench/send_clock.cpp: a preload library that times a TFTP client which
// reports no transfer time of its own (atftp), as curl's own transfer time
// does: from the first datagram it sends (the read request) to the last
// (the final ACK), leaving out the process's start-up and exit.
//
// LD_PRELOAD it with NUV_BENCH_SEND_CLOCK naming a file: when the process
// ends, the span in seconds is written there (nothing when it sent nothing).
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

long long first_ns = -1;
long long last_ns = -1;

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void note_send()
{
    last_ns = now_ns();
    if (first_ns < 0)
        first_ns = last_ns;
}

template <typename Function> Function next_definition(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_span()
{
    const char *path = std::getenv("NUV_BENCH_SEND_CLOCK");
    if (path == nullptr || first_ns < 0)
        return;
    if (FILE *f = std::fopen(path, "w")) {
        std::fprintf(f, "%.6f\n", static_cast<double>(last_ns - first_ns) / 1e9);
        std::fclose(f);
    }
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void *data, size_t length, int flags, const sockaddr *to,
                          socklen_t to_length)
{
    using Sendto = ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t);
    static Sendto next = next_definition<Sendto>("sendto");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    note_send();
    return next(fd, data, length, flags, to, to_length);
}

extern "C" ssize_t send(int fd, const void *data, size_t length, int flags)
{
    using Send = ssize_t (*)(int, const void *, size_t, int);
    static Send next = next_definition<Send>("send");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    note_send();
    return next(fd, data, length, flags);
}
