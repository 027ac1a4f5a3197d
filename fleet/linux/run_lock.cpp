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

// What the holder wrote, read without waiting for it.
std::string holder_of(int fd)
{
    char text[kHolderTextLimit];
    ssize_t n = pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::intptr_t open_lock_file(const std::string &name, const std::string &path, bool &again,
                             std::string &why)
{
    again = false;
    int fd = open(name.c_str(), kOpenFlags, 0600);
    if (fd < 0) {
        // A missing folder is the report's: the path given names it.
        bool no_folder = errno == ENOENT || errno == ENOTDIR;
        why = system_error(no_folder ? path : name, errno);
    }
    return fd;
}

// A link and a folder were refused by the open already.
bool lock_file_facts(std::intptr_t handle, const std::string &name, LockFileFacts &facts,
                     std::string &why)
{
    struct stat about {};
    if (fstat(static_cast<int>(handle), &about) != 0) {
        why = system_error(name, errno);
        return false;
    }
    facts.not_regular = !S_ISREG(about.st_mode);
    facts.ours = about.st_uid == geteuid();
    facts.names = static_cast<std::uint64_t>(about.st_nlink);
    facts.size = static_cast<std::uint64_t>(about.st_size);
    facts.volume = static_cast<std::uint64_t>(about.st_dev);
    facts.index = static_cast<std::uint64_t>(about.st_ino);
    return true;
}

LockResult take_lock(std::intptr_t handle, const std::string &name, const std::string &path,
                     std::string &why)
{
    int fd = static_cast<int>(handle);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockResult::taken;
    if (errno != EWOULDBLOCK) {
        why = system_error(name, errno);
        return LockResult::failed;
    }
    why = held_message(path, holder_of(fd));
    return LockResult::held;
}

bool still_named(std::intptr_t, const std::string &name, const LockFileFacts &facts)
{
    struct stat now {};
    return lstat(name.c_str(), &now) == 0 &&
           static_cast<std::uint64_t>(now.st_dev) == facts.volume &&
           static_cast<std::uint64_t>(now.st_ino) == facts.index;
}

bool write_holder(std::intptr_t handle, const std::string &name, std::string &why)
{
    int fd = static_cast<int>(handle);
    std::string text = holder_text(static_cast<long>(getpid()), wall_clock_ms());
    // An old lock file left readable would let another user take the lock
    // (flock needs no more than reading) and hold every later run.
    if (fchmod(fd, 0600) == 0 && ftruncate(fd, 0) == 0 &&
        pwrite(fd, text.data(), text.size(), 0) >= 0)
        return true;
    why = system_error(name, errno);
    return false;
}

void close_lock_file(std::intptr_t handle) { close(static_cast<int>(handle)); }

// The name is gone as soon as it was removed: no pause is needed.
void pause_before_retry() {}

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
