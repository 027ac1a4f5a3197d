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

// Locks `path` for this run. The lock file is created private (0600,
// owner only) when missing and never followed through a link; one that is
// not a small regular file of this user's is left as it is.
LockResult lock_for_run(const std::string &path, RunLocks &locks, std::string &why);

// One try at the lock file `name` of `path`, per system: the lock taken
// (added to `locks`, or held already under another name of the file), held
// by another run, or failed, as `result` says; or, as `false`, the name
// changed under this run (the run that held it removed it as it ended):
// to be tried again, `why` saying what stood in the way, if anything.
bool try_run_lock(const std::string &name, const std::string &path, RunLocks &locks,
                  LockResult &result, std::string &why);

// Releases every lock of `locks` (the destructor does it too).
void release_run_locks(RunLocks &locks);

}  // namespace fleet
