// fleet/run_lock_names.cpp: the lock files' names and texts, the same on
// both systems.
#include "common/visible_text.h"
#include "fleet/run_lock.h"
#include "fleet/wall_clock.h"

namespace fleet {

std::string lock_file_name(const std::string &path) { return path + ".lock"; }

std::string holder_text(long process, std::int64_t started_ms)
{
    return "process " + std::to_string(process) + ", started " + utc_timestamp(started_ms) + "\n";
}

std::string held_message(const std::string &path, const std::string &holder)
{
    std::string line = visible_text(path) + " is in use by another nuv-fleet run (";
    // The holder writes its text just after it takes the lock: a second
    // run between the two finds it empty.
    std::string_view text(holder);
    text = text.substr(0, kHolderTextLimit);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::string shown = visible_text(text);
    line += shown.empty() ? "its process has not written its number yet" : shown;
    return line + ", lock " + visible_text(lock_file_name(path)) +
           "); wait for it to end or name another file. Nothing was started";
}

RunLocks::~RunLocks() { release_run_locks(*this); }

LockResult lock_for_run(const std::string &path, RunLocks &locks, std::string &why)
{
    // A lock file taken away by the run that held it, between this run's
    // open and its lock, is opened again; a few times at most.
    constexpr int kTries = 8;
    std::string name = lock_file_name(path);
    LockResult result = LockResult::failed;
    why.clear();
    for (int attempt = 0; attempt < kTries; ++attempt)
        if (try_run_lock(name, path, locks, result, why))
            return result;
    if (why.empty())
        why = name + ": it changed name under this run " + std::to_string(kTries) +
              " times; try again";
    return LockResult::failed;
}

}  // namespace fleet
