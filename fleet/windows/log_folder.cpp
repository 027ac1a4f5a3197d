// fleet/windows/log_folder.cpp: the folder of the devices' logs on Windows,
// made with an access list that lets its owner alone in. Whether this user
// may make it is found when it is made (Windows answers that question only
// by trying), still before the first log and the first report are written.
#include "fleet/log_folder.h"

#include <windows.h>

#include "fleet/private_file.h"
#include "fleet/windows/owner_only.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

bool is_folder(const std::string &path, DWORD &error)
{
    DWORD attributes = GetFileAttributesW(wide_text(path).c_str());
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool check_log_dir(const std::string &dir, std::string &why)
{
    DWORD error = ERROR_SUCCESS;
    if (is_folder(dir, error))
        return true;
    if (error == ERROR_SUCCESS) {
        why = dir + ": not a folder";
        return false;
    }
    if (error != ERROR_FILE_NOT_FOUND) {
        why = dir + ": " + system_message(error);
        return false;
    }
    std::string parent = folder_of(dir);
    if (!is_folder(parent, error)) {
        why = dir + ": the folder cannot be made: " + parent + " is not a folder";
        return false;
    }
    return true;
}

bool prepare_log_dir(const std::string &dir, std::string &why)
{
    OwnerOnly owner_only;
    std::wstring wide = wide_text(dir);
    if (!owner_only.ok() || !CreateDirectoryW(wide.c_str(), &owner_only.attributes)) {
        DWORD error = owner_only.ok() ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
        if (error != ERROR_ALREADY_EXISTS) {
            why = dir + ": the folder cannot be made: " + system_message(error);
            return false;
        }
    }
    DWORD error = ERROR_SUCCESS;
    if (!is_folder(dir, error)) {
        why = dir + ": not a folder";
        return false;
    }
    return true;
}

}  // namespace fleet
