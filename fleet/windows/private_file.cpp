// fleet/windows/private_file.cpp: the files nuv-fleet writes, on Windows:
// created new (CREATE_NEW, which fails on any name already there, a
// symbolic link or a junction among them, so a planted one is never
// followed), readable by their owner alone (a protected access list that
// names this user), and replaced, once the new text is on the disk, by a
// rename that reaches the disk before it returns (MOVEFILE_WRITE_THROUGH).
#include "fleet/private_file.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "fleet/windows/named_file.h"
#include "fleet/windows/owner_only.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

// Windows takes both separators.
constexpr char kSeparators[] = "/\\";
std::size_t last_separator(const std::string &path) { return path.find_last_of(kSeparators); }

bool name_taken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// A new file at `name`, for writing; INVALID_HANDLE_VALUE with the error
// left in GetLastError otherwise. Without a private access list the file is
// not made at all.
HANDLE create_new(const std::string &name, DWORD flags)
{
    OwnerOnly owner_only;
    if (!owner_only.ok()) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide_text(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                       &owner_only.attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool write_whole(HANDLE file, const std::string &data)
{
    std::size_t at = 0;
    while (at < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, data.data() + at, chunk, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

// The path the system gives the file behind `h` ("\\?\C:\...").
std::wstring final_path(HANDLE h)
{
    DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0)
        return L"";
    std::wstring path(size, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), size, FILE_NAME_NORMALIZED);
    path.resize(n < size ? n : 0);
    return path;
}

// A temporary file of an earlier run of this user's, opened without
// following a link: a plain file (not a link, not a folder, not a file a
// link led to) that this process's user owns. Its handle may delete it.
HANDLE open_own_leftover(const std::string &name, const Owners &owners)
{
    HANDLE file =
        CreateFileW(wide_text(name).c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    BY_HANDLE_FILE_INFORMATION about{};
    PSID file_owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool plain =
        GetFileInformationByHandle(file, &about) &&
        (about.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        opened_as_named(file, name);
    bool own = plain &&
               GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &file_owner,
                               nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
               owners.own(file_owner);
    if (descriptor != nullptr)
        LocalFree(descriptor);
    if (!own) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool is_own_leftover(const std::string &name, const Owners &owners)
{
    HANDLE file = open_own_leftover(name, owners);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::string error_text(const std::string &name, DWORD error)
{
    return name + ": " + system_message(error);
}

}  // namespace

// Whether `file` is the file at `name` itself, not one a link there led to:
// its path is its folder's and its own name. Windows opens a link itself
// when asked not to follow it; Wine follows a link of the Unix side
// whatever it is asked, and only the path tells.
bool opened_as_named(HANDLE file, const std::string &name)
{
    HANDLE folder = CreateFileW(wide_text(folder_of(name)).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    std::wstring expected = final_path(folder);
    CloseHandle(folder);
    std::size_t slash = name.find_last_of("/\\");
    std::wstring own = wide_text(slash == std::string::npos ? name : name.substr(slash + 1));
    if (expected.empty())
        return false;
    if (expected.back() != L'\\')
        expected += L'\\';
    expected += own;
    std::wstring got = final_path(file);
    return !got.empty() && _wcsicmp(got.c_str(), expected.c_str()) == 0;
}

std::string folder_of(const std::string &path)
{
    std::size_t slash = last_separator(path);
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // The root of a drive or of the current drive keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

int create_private_file(const std::string &path, int tries, std::string &taken, std::string &why)
{
    for (int attempt = 1; attempt <= tries; ++attempt) {
        std::string name = numbered_name(path, attempt, kSeparators);
        HANDLE file = create_new(name, 0);
        if (file != INVALID_HANDLE_VALUE) {
            int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                CloseHandle(file);
                why = name + ": no descriptor for it";
                return -1;
            }
            taken = name;
            return fd;
        }
        DWORD error = GetLastError();
        if (!name_taken(error)) {
            why = error_text(name, error);
            return -1;
        }
    }
    why = names_taken(path, tries);
    return -1;
}

// The descriptor owns the handle beneath it: closing one closes both.
void close_private_file(int fd) { _close(fd); }

bool check_replaceable(const std::string &path, std::string &why)
{
    DWORD attributes = GetFileAttributesW(wide_text(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = path + ": is a folder";
        return false;
    }
    Owners owners;
    bool leftover = false;
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
        std::string name = temporary_name(path, attempt);
        HANDLE file = create_new(name, 0);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            DeleteFileW(wide_text(name).c_str());
            return true;
        }
        DWORD error = GetLastError();
        if (!name_taken(error)) {
            why = error_text(path, error);  // the name given, not the temporary's
            return false;
        }
        leftover = leftover || is_own_leftover(name, owners);
    }
    if (!leftover)
        why = temporaries_taken(path);
    return leftover;
}

int remove_leftovers(const std::string &path)
{
    // Each is looked at and removed through one handle opened without
    // following a link: what was checked is what goes.
    Owners owners;
    int removed = 0;
    for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
        HANDLE file = open_own_leftover(temporary_name(path, attempt), owners);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        FILE_DISPOSITION_INFO gone{TRUE};
        if (SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone))
            ++removed;
        CloseHandle(file);
    }
    return removed;
}

bool replace_file(const std::string &path, const std::string &data, std::string &why)
{
    // A name already taken (a leftover of a killed run, or a link someone
    // planted) is left alone: the next name is tried.
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 1; attempt <= kTemporaryNames && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_name(path, attempt);
        file = create_new(temporary, FILE_FLAG_WRITE_THROUGH);
        DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && !name_taken(error)) {
            why = error_text(path, error);  // the name given, not the temporary's
            return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        why = names_taken(temporary_name(path, 1), kTemporaryNames);
        return false;
    }
    bool written = write_whole(file, data) && FlushFileBuffers(file);
    DWORD error = GetLastError();
    if (!CloseHandle(file) && written) {
        written = false;
        error = GetLastError();
    }
    std::wstring wide_temporary = wide_text(temporary);
    if (!written) {
        why = error_text(path, error);
        DeleteFileW(wide_temporary.c_str());
        return false;
    }
    // A link at `path` is replaced as a name; its target is left as it was.
    if (!MoveFileExW(wide_temporary.c_str(), wide_text(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = error_text(path, GetLastError());
        DeleteFileW(wide_temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace fleet
