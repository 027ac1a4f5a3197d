// fleet/run_lock.h: one run per report. Each file a run writes (a report,
// discover's list) is locked for the run's length through a lock file
// beside it, "REPORT.lock"; a second run that names it is refused before it
// writes a file or reaches a device. The lock is the system's own (flock on
// Linux, LockFileEx on Windows): it ends with the process that holds it,
// however that process ends, so a killed run never blocks the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

// The lock file of the file at `path`.
std::string lock_file_name(const std::string &path);

// What the holder writes into its lock file, for a second run to show:
// "process 1234, started 2026-12-14T05:10:03.000Z" and a line end.
std::string holder_text(long process, std::int64_t started_ms);

// The one line of a run refused because another run holds `path`; `holder`
// is what the lock file holds (shown visible, "" when not written yet).
std::string held_message(const std::string &path, const std::string &holder);

// A lock file of a lock file never grows past this: a longer file at its
// name is no lock file of nuv-fleet's, and is left as it is.
constexpr std::size_t kHolderTextLimit = 256;

// One lock held: the lock file's name, the system's handle of it, and what
// tells the file apart from any other (device and inode, or volume and
// index), so that two names of one file are locked once.
struct HeldLock {
    std::string name;
    std::intptr_t handle = -1;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

enum class LockResult {
    taken,  // held now (or already, under another name of the same file)
    held,   // another run holds it: `why` is held_message's line
    failed  // the lock file cannot be used: `why` says why
};

// The locks of a run, released (each lock file removed) when it ends.
struct RunLocks {
    std::vector<HeldLock> held;
    RunLocks() = default;
    RunLocks(const RunLocks &) = delete;
    RunLocks &operator=(const RunLocks &) = delete;
    ~RunLocks();
};

// What a side found of the file at a lock file's name, for the one
// judgment of whether nuv-fleet may lock it and write its text into it.
struct LockFileFacts {
    bool link = false;  // a link, or a name other than the one opened
    bool folder = false;
    bool not_regular = false;  // a device, a pipe, a socket
    bool ours = false;         // owned by the user nuv-fleet runs as
    std::uint64_t names = 1;
    std::uint64_t size = 0;
    // What tells the file apart, as HeldLock keeps it.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

// Locks `path` for this run. The lock file is created private (0600,
// owner only) when missing and never followed through a link; one that is
// not a small regular file of this user's is left as it is.
LockResult lock_for_run(const std::string &path, RunLocks &locks, std::string &why);

// One try at the lock file `name` of `path`: the lock taken (added to
// `locks`, or held already under another name of the file), held by
// another run, or failed, as `result` says; or, as `false`, the name
// changed under this run (the run that held it removed it as it ended):
// to be tried again, `why` saying what stood in the way, if anything.
// The steps are the same on both systems; each system gives the calls
// below, on the lock file's handle.
bool try_run_lock(const std::string &name, const std::string &path, RunLocks &locks,
                  LockResult &result, std::string &why);

// Per system: opens the lock file `name`, created private when missing and
// never through a link. -1 when it cannot be, with `why` (naming `path`
// when its folder is missing) and `again` when the name is being removed
// by the run that held it.
std::intptr_t open_lock_file(const std::string &name, const std::string &path, bool &again,
                             std::string &why);

// Per system: what the open lock file is.
bool lock_file_facts(std::intptr_t handle, const std::string &name, LockFileFacts &facts,
                     std::string &why);

// Per system: the lock, without waiting: `taken`, `held` by another run
// (`why` is held_message's line) or `failed`.
LockResult take_lock(std::intptr_t handle, const std::string &name, const std::string &path,
                     std::string &why);

// Per system: whether `name` still names the locked file: the run that held
// it may have removed the name as it ended, after this run's open.
bool still_named(std::intptr_t handle, const std::string &name, const LockFileFacts &facts);

// Per system: the holder's text written in place of what the file held.
bool write_holder(std::intptr_t handle, const std::string &name, std::string &why);

void close_lock_file(std::intptr_t handle);

// Per system: the pause before a name being removed is tried again.
void pause_before_retry();

// Releases every lock of `locks` (the destructor does it too).
void release_run_locks(RunLocks &locks);

}  // namespace fleet
