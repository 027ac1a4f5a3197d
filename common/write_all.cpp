// common/write_all.cpp: the EINTR-safe write-all loop, written once.
#include "common/write_all.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

bool write_all(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also counts as failure, since looping on it would never finish.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
