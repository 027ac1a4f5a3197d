// simulator/image_file.cpp: the fetched image's file output and the
// file a --tftp-command leaves behind.
#include "simulator/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Why the path cannot be opened for the image: a planted link and a
// planted FIFO or device are named as such, anything else by its error.
std::string open_refusal(const std::string &path, int error)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return "it is a symbolic link, not followed";
        if (!S_ISREG(info.st_mode))
            return "it is not a regular file";
    }
    return std::strerror(error);
}

}  // namespace

bool write_file(const std::string &path, const std::vector<unsigned char> &data, std::string &why)
{
    // The simulator is often run as root: a link planted at the path must
    // not steer the write to the file it names, nor make one where it
    // points, and a FIFO planted there must not hold the device up (the
    // open does not wait for a reader). The image is no secret, so others
    // may read it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
    if (fd < 0) {
        why = open_refusal(path, errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
        close(fd);
        return false;
    }
    FILE *out = fdopen(fd, "wb");
    if (out == nullptr) {
        why = std::strerror(errno);
        close(fd);
        return false;
    }
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        why = "write failed";
    return ok;
}

bool read_file(const std::string &path, std::vector<unsigned char> &data)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    data.clear();
    unsigned char chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (data.size() + n > kMaxImageBytes) {
            ok = false;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    return ok;
}

}  // namespace sim
