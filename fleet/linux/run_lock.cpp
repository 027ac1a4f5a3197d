// fleet/linux/run_lock.cpp: a run's locks on Linux: flock on a lock file
// beside each file the run writes, released by the kernel when the process
// ends, however it ends.
#include "fleet/run_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet/wall_clock.h"

namespace fleet {

namespace {

// Opened for reading and writing, created private when missing, never
// through a link, never truncated here.
constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string system_error(const std::string &name, int error)
{
    if (error == ELOOP)
        return name + ": is a symbolic link (left as it is); remove it, or name another file";
    return name + ": " + std::strerror(error);
}

// Whether the open file is one nuv-fleet may lock and write its text into:
// a regular file of this user's, of one name, no longer than a holder's
// text. Anything else at the name is someone else's and is left alone.
bool usable(const std::string &name, const struct stat &about, std::string &why)
{
    const char *wrong = nullptr;
    if (!S_ISREG(about.st_mode))
        wrong = "is not a regular file";
    else if (about.st_uid != geteuid())
        wrong = "belongs to another user";
    else if (about.st_nlink != 1)
        wrong = "has other names (hard links)";
    else if (static_cast<std::size_t>(about.st_size) > kHolderTextLimit)
        wrong = "is no lock file of nuv-fleet's (too long)";
    if (wrong == nullptr)
        return true;
    why = name + ": " + wrong + " (left as it is); remove it, or name another file";
    return false;
}

// What the holder wrote, read without waiting for it.
std::string holder_of(int fd)
{
    char text[kHolderTextLimit];
    ssize_t n = pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `about` is a file this run holds already (two names of it).
bool held_already(const RunLocks &locks, const struct stat &about)
{
    for (const HeldLock &h : locks.held)
        if (h.volume == static_cast<std::uint64_t>(about.st_dev) &&
            h.index == static_cast<std::uint64_t>(about.st_ino))
            return true;
    return false;
}

}  // namespace

bool try_run_lock(const std::string &name, const std::string &path, RunLocks &locks,
                  LockResult &result, std::string &why)
{
    int fd = open(name.c_str(), kOpenFlags, 0600);
    result = LockResult::failed;
    if (fd < 0) {
        // A missing folder is the report's: the path given names it.
        bool no_folder = errno == ENOENT || errno == ENOTDIR;
        why = system_error(no_folder ? path : name, errno);
        return true;
    }
    struct stat about {};
    if (fstat(fd, &about) != 0) {
        why = system_error(name, errno);
        close(fd);
        return true;
    }
    if (!usable(name, about, why)) {
        close(fd);
        return true;
    }
    if (held_already(locks, about)) {
        close(fd);
        result = LockResult::taken;
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            result = LockResult::held;
            why = held_message(path, holder_of(fd));
        } else {
            why = system_error(name, error);
        }
        close(fd);
        return true;
    }
    // The run that held it may have removed the name as it ended, after our
    // open: the lock must be on the file the name names now.
    struct stat now {};
    if (lstat(name.c_str(), &now) != 0 || !same_file(now, about)) {
        close(fd);
        return false;
    }
    std::string text = holder_text(static_cast<long>(getpid()), wall_clock_ms());
    // An old lock file left readable would let another user take the lock
    // (flock needs no more than reading) and hold every later run.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, text.data(), text.size(), 0) < 0) {
        why = system_error(name, errno);
        close(fd);
        return true;
    }
    HeldLock held;
    held.name = name;
    held.handle = fd;
    held.volume = static_cast<std::uint64_t>(about.st_dev);
    held.index = static_cast<std::uint64_t>(about.st_ino);
    locks.held.push_back(held);
    result = LockResult::taken;
    return true;
}

void release_run_locks(RunLocks &locks)
{
    // The name is removed while the lock is still held, and only when it
    // still names the locked file: a run waiting on the name finds it gone
    // and opens the new one.
    for (const HeldLock &h : locks.held) {
        struct stat about {};
        if (lstat(h.name.c_str(), &about) == 0 &&
            static_cast<std::uint64_t>(about.st_dev) == h.volume &&
            static_cast<std::uint64_t>(about.st_ino) == h.index)
            unlink(h.name.c_str());
        close(static_cast<int>(h.handle));
    }
    locks.held.clear();
}

}  // namespace fleet
