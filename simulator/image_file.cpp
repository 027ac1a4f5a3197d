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

bool is_symlink(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool write_file(const std::string &path, const std::vector<unsigned char> &data, std::string &why)
{
    // The simulator is often run as root: a link planted at the path must
    // not steer the write to the file it names, nor make one where it
    // points. The image is no secret, so others may read it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        int error = errno;
        why = error == ELOOP && is_symlink(path) ? "it is a symbolic link, not followed"
                                                 : std::strerror(error);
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
