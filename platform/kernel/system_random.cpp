// platform/kernel/system_random.cpp: rand_s over the kernel's random source.
//
// getrandom draws from the same pool as /dev/urandom without a descriptor
// to open (so it works where /dev is missing or full of planted files),
// and once the pool is initialised a request of four bytes is always met
// whole.
#include "platform/win32.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

int rand_s(unsigned int *value)
{
    if (value == nullptr)
        return EINVAL;
    unsigned char bytes[sizeof *value];
    size_t have = 0;
    while (have < sizeof bytes) {
        ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        have += static_cast<size_t>(got);
    }
    std::memcpy(value, bytes, sizeof bytes);
    return 0;
}
