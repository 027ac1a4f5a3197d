// fleet/linux/input_file.cpp: a file the person names, read on Linux: opened
// without waiting (a FIFO with no writer would hold the open), looked at
// (fstat) before a byte is read, then read up to the limit and one byte
// more; standard input for "-", whatever it is, up to its end.
#include "fleet/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fleet {

namespace {

// Reads `fd` to its end into `in.text`; too long once it holds more than
// the limit (one byte past it is enough to tell).
void read_bounded(int fd, std::size_t limit, InputFile &in)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            in.kind = InputKind::failed;
            in.error = std::strerror(errno);
            in.text.clear();
            return;
        }
        if (n == 0) {
            in.kind = InputKind::text;
            return;
        }
        in.text.append(chunk, static_cast<std::size_t>(n));
        if (in.text.size() > limit) {
            in.kind = InputKind::too_long;
            in.text.clear();
            return;
        }
    }
}

}  // namespace

InputFile read_input_file(const std::string &path, std::size_t limit)
{
    InputFile in;
    bool from_input = path == "-";
    int fd = from_input ? 0 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        in.kind = InputKind::missing;
        in.error = std::strerror(errno);
        return in;
    }
    struct stat about {};
    if (fstat(fd, &about) != 0) {
        in.kind = InputKind::failed;
        in.error = std::strerror(errno);
    } else if (!from_input && S_ISDIR(about.st_mode)) {
        in.kind = InputKind::folder;
    } else if (!from_input && !S_ISREG(about.st_mode)) {
        in.kind = InputKind::not_regular;
    } else if (S_ISREG(about.st_mode) && static_cast<std::size_t>(about.st_size) > limit) {
        in.kind = InputKind::too_long;
    } else {
        if (!from_input)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        read_bounded(fd, limit, in);
    }
    if (!from_input)
        close(fd);
    return in;
}

}  // namespace fleet
