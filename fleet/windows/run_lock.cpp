// fleet/windows/run_lock.cpp: a run's locks on Windows: LockFileEx on a lock
// file beside each file the run writes, released by the system when the
// process ends, however it ends. The locked byte lies far past the text,
// so a second run can read who holds it.
#include "fleet/run_lock.h"

#include <windows.h>

#include <aclapi.h>

#include "fleet/wall_clock.h"
#include "fleet/windows/named_file.h"
#include "fleet/windows/owner_only.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

// A lock file taken away by the run that held it is tried again a moment
// later: Windows refuses to open it until its last handle is closed.
constexpr DWORD kRetryPauseMs = 20;
// The locked byte: at 4 GiB, where no text of a lock file reaches.
constexpr DWORD kLockedOffsetHigh = 1;

// No DELETE: a person's editor, which shares no deletion, may still open
// the file to read who holds it.
constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string error_text(const std::string &name, DWORD error)
{
    return name + ": " + system_message(error);
}

// The lock file, new (owner only) or as it is, never through a link.
HANDLE open_file(const std::string &name, DWORD &error)
{
    OwnerOnly owner_only;
    if (!owner_only.ok()) {
        error = ERROR_INVALID_SECURITY_DESCR;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring wide = wide_text(name);
    HANDLE file = CreateFileW(wide.c_str(), kAccess, kShare, &owner_only.attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
        file = CreateFileW(wide.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return file;
}

// What the holder wrote, read from the start of the file.
std::string holder_of(HANDLE file)
{
    char text[kHolderTextLimit];
    OVERLAPPED at{};
    DWORD n = 0;
    if (!ReadFile(file, text, sizeof text, &n, &at))
        return "";
    return std::string(text, n);
}

// Whether `name` still names the file behind `file`.
bool names_file(HANDLE file, const std::string &name)
{
    BY_HANDLE_FILE_INFORMATION ours{}, now{};
    HANDLE again = CreateFileW(wide_text(name).c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (again == INVALID_HANDLE_VALUE)
        return false;
    bool same =
        GetFileInformationByHandle(file, &ours) && GetFileInformationByHandle(again, &now) &&
        ours.dwVolumeSerialNumber == now.dwVolumeSerialNumber &&
        ours.nFileIndexHigh == now.nFileIndexHigh && ours.nFileIndexLow == now.nFileIndexLow;
    CloseHandle(again);
    return same;
}

}  // namespace

std::intptr_t open_lock_file(const std::string &name, const std::string &path, bool &again,
                             std::string &why)
{
    DWORD error = ERROR_SUCCESS;
    HANDLE file = open_file(name, error);
    again = false;
    if (file == INVALID_HANDLE_VALUE) {
        // A missing folder is the report's: the path given names it.
        bool no_folder = error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
        why = error_text(no_folder ? path : name, error);
        // A lock file its holder removed as it ended, not yet gone, is
        // refused so until its last handle closes: tried again.
        again = error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING;
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

bool lock_file_facts(std::intptr_t handle, const std::string &name, LockFileFacts &facts,
                     std::string &why)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(file, &about)) {
        why = error_text(name, GetLastError());
        return false;
    }
    facts.link = (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                 !opened_as_named(file, name);
    facts.folder = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.names = about.nNumberOfLinks;
    facts.size = static_cast<std::uint64_t>(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
    facts.volume = about.dwVolumeSerialNumber;
    facts.index = static_cast<std::uint64_t>(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    facts.ours = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                 nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                 Owners().own(owner);
    if (descriptor != nullptr)
        LocalFree(descriptor);
    return true;
}

// The lock is on a byte far past the text.
LockResult take_lock(std::intptr_t handle, const std::string &name, const std::string &path,
                     std::string &why)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED range{};
    range.OffsetHigh = kLockedOffsetHigh;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range))
        return LockResult::taken;
    DWORD error = GetLastError();
    bool other_run = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
    why = other_run ? held_message(path, holder_of(file)) : error_text(name, error);
    return other_run ? LockResult::held : LockResult::failed;
}

bool still_named(std::intptr_t handle, const std::string &name, const LockFileFacts &)
{
    return names_file(reinterpret_cast<HANDLE>(handle), name);
}

bool write_holder(std::intptr_t handle, const std::string &name, std::string &why)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    std::string text = holder_text(static_cast<long>(GetCurrentProcessId()), wall_clock_ms());
    OVERLAPPED at{};
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(file) &&
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &at) &&
        written == text.size())
        return true;
    why = error_text(name, GetLastError());
    return false;
}

void close_lock_file(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Windows refuses to open a removed name until its last handle is closed.
void pause_before_retry() { Sleep(kRetryPauseMs); }

void release_run_locks(RunLocks &locks)
{
    // The name is removed while the lock is still held, and only when it
    // still names the locked file: a run that opened it meanwhile finds it
    // no longer named and opens the new one.
    for (const HeldLock &h : locks.held) {
        HANDLE file = reinterpret_cast<HANDLE>(h.handle);
        if (names_file(file, h.name))
            DeleteFileW(wide_text(h.name).c_str());
        CloseHandle(file);
    }
    locks.held.clear();
}

}  // namespace fleet
