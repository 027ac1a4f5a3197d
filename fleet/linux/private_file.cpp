// fleet/linux/private_file.cpp: creating, writing and replacing files
// without following a link someone planted.
#include "fleet/private_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/write_all.h"

namespace fleet {

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The rename itself reaches the disk only with its folder: a power cut
// after it must not bring the old report back.
void sync_folder_of(const std::string &path)
{
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// The last part of a path: the name within its folder.
std::string base_name(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder held open, so that each name in it is looked at and removed
// relative to the same folder, its path followed once.
struct OpenFolder {
    int fd;
    explicit OpenFolder(const std::string &path)
        : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {}
    ~OpenFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
};

// A temporary file of an earlier run of this user's: a regular file (not
// a link, not a folder) that this user owns.
bool is_own_leftover(int folder, const std::string &name)
{
    struct stat about {};
    return fstatat(folder, name.c_str(), &about, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(about.st_mode) && about.st_uid == geteuid();
}

}  // namespace

std::string folder_of(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int create_private_file(const std::string &path, int tries, std::string &taken, std::string &why)
{
    for (int attempt = 1; attempt <= tries; ++attempt) {
        std::string name = numbered_name(path, attempt, "/");
        int fd = open(name.c_str(), kCreateFlags, 0600);
        if (fd >= 0) {
            taken = name;
            return fd;
        }
        if (errno != EEXIST) {
            why = name + ": " + std::strerror(errno);
            return -1;
        }
    }
    why = names_taken(path, tries);
    return -1;
}

void close_private_file(int fd) { close(fd); }

bool check_replaceable(const std::string &path, std::string &why)
{
    struct stat about {};
    if (lstat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
        why = path + ": is a folder";
        return false;
    }
    OpenFolder folder(folder_of(path));
    bool leftover = false;
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
        std::string name = temporary_name(path, attempt);
        int fd = open(name.c_str(), kCreateFlags, 0600);
        if (fd >= 0) {
            close(fd);
            unlink(name.c_str());
            return true;
        }
        if (errno != EEXIST) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        leftover = leftover || (folder.fd >= 0 && is_own_leftover(folder.fd, base_name(name)));
    }
    if (!leftover)
        why = temporaries_taken(path);
    return leftover;
}

int remove_leftovers(const std::string &path)
{
    OpenFolder folder(folder_of(path));
    if (folder.fd < 0)
        return 0;
    // Looked at and removed by name in the one open folder: a link is never
    // followed, and a name swapped in between is removed only where whoever
    // swapped it may remove names anyway (a folder that others may write
    // to without the sticky bit).
    int removed = 0;
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
        std::string name = base_name(temporary_name(path, attempt));
        if (is_own_leftover(folder.fd, name) && unlinkat(folder.fd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

bool replace_file(const std::string &path, const std::string &data, std::string &why)
{
    // A name already taken (a leftover of a killed run, or a link someone
    // planted) is left alone: the next name is tried.
    std::string temporary;
    int fd = -1;
    for (int attempt = 1; attempt <= kTemporaryNames && fd < 0; ++attempt) {
        temporary = temporary_name(path, attempt);
        fd = open(temporary.c_str(), kCreateFlags, 0600);
        if (fd < 0 && errno != EEXIST) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (fd < 0) {
        why = names_taken(temporary_name(path, 1), kTemporaryNames);
        return false;
    }
    bool written = write_all(fd, data) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        why = path + ": " + std::strerror(error);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    sync_folder_of(path);
    return true;
}

}  // namespace fleet
