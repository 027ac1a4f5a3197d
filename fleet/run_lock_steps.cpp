// fleet/run_lock_steps.cpp: a run's locks, the same on both systems: the
// lock files' names and texts, the judgment of a file found at a lock
// file's name, and the steps of a try at one over each system's calls.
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

namespace {

bool usable(const std::string &name, const LockFileFacts &facts, std::string &why)
{
    const char *wrong = nullptr;
    if (facts.link)
        wrong = "is a link";
    else if (facts.folder)
        wrong = "is a folder";
    else if (facts.not_regular)
        wrong = "is not a regular file";
    else if (facts.names != 1)
        wrong = "has other names (hard links)";
    else if (facts.size > kHolderTextLimit)
        wrong = "is no lock file of nuv-fleet's (too long)";
    else if (!facts.ours)
        wrong = "belongs to another user";
    if (wrong == nullptr)
        return true;
    why = name + ": " + wrong + " (left as it is); remove it, or name another file";
    return false;
}

bool held_already(const RunLocks &locks, const LockFileFacts &facts)
{
    for (const HeldLock &h : locks.held)
        if (h.volume == facts.volume && h.index == facts.index)
            return true;
    return false;
}

void keep_lock(RunLocks &locks, const std::string &name, std::intptr_t handle,
               const LockFileFacts &facts)
{
    HeldLock held;
    held.name = name;
    held.handle = handle;
    held.volume = facts.volume;
    held.index = facts.index;
    locks.held.push_back(held);
}

// What becomes of an open lock file's handle after the steps of a try.
enum class Step { keep, close, retry };

Step lock_open_file(std::intptr_t handle, const std::string &name, const std::string &path,
                    const RunLocks &locks, LockFileFacts &facts, LockResult &result,
                    std::string &why)
{
    result = LockResult::failed;
    if (!lock_file_facts(handle, name, facts, why) || !usable(name, facts, why))
        return Step::close;
    if (held_already(locks, facts)) {
        result = LockResult::taken;
        return Step::close;
    }
    result = take_lock(handle, name, path, why);
    if (result != LockResult::taken)
        return Step::close;
    if (!still_named(handle, name, facts)) {
        result = LockResult::failed;
        why.clear();
        return Step::retry;
    }
    if (!write_holder(handle, name, why)) {
        result = LockResult::failed;
        return Step::close;
    }
    return Step::keep;
}

}  // namespace

bool try_run_lock(const std::string &name, const std::string &path, RunLocks &locks,
                  LockResult &result, std::string &why)
{
    result = LockResult::failed;
    bool again = false;
    std::intptr_t handle = open_lock_file(name, path, again, why);
    if (handle == -1) {
        if (again)
            pause_before_retry();
        return !again;
    }
    LockFileFacts facts;
    Step step = lock_open_file(handle, name, path, locks, facts, result, why);
    if (step == Step::keep) {
        keep_lock(locks, name, handle, facts);
        return true;
    }
    close_lock_file(handle);
    if (step == Step::retry)
        pause_before_retry();
    return step != Step::retry;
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
