// fleet/windows/program_path.cpp: the path of the upgrader a name stands
// for, on Windows: beside nuv-fleet.exe, then in PATH's absolute folders;
// ".exe" is added to a name that has no extension.
#include "fleet/program_path.h"

#include <windows.h>

#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

bool is_program(const std::string &path)
{
    DWORD attributes = GetFileAttributesW(wide_text(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder of the running nuv-fleet.exe; "" when unknown.
std::string own_folder()
{
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size())
        return "";
    self.resize(n);
    std::size_t slash = self.find_last_of(L"\\/");
    return slash == std::wstring::npos ? "" : narrow_text(self.substr(0, slash));
}

// An absolute folder: a drive's ("C:\...") or a share's ("\\server\...").
// A relative entry would run whatever the current folder holds.
bool is_absolute(const std::string &folder)
{
    bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    return drive || folder.rfind("\\\\", 0) == 0;
}

std::string path_variable()
{
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0)
        return "";
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), size);
    value.resize(n < size ? n : 0);
    return narrow_text(value);
}

}  // namespace

bool find_program(const std::string &name, std::string &found, std::string &why)
{
    if (name.find_first_of("/\\:") != std::string::npos) {
        found = name;
        return true;
    }
    std::string file = name;
    std::size_t dot = file.rfind('.');
    if (dot == std::string::npos)
        file += ".exe";
    std::string beside = own_folder();
    if (!beside.empty() && is_program(beside + "\\" + file)) {
        found = beside + "\\" + file;
        return true;
    }
    for (const std::string &folder : path_folders(path_variable(), ';')) {
        if (!is_absolute(folder))
            continue;
        std::string candidate =
            folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + file;
        if (is_program(candidate)) {
            found = candidate;
            return true;
        }
    }
    why = program_not_found(name, beside);
    return false;
}

std::string program_name(const std::string &path)
{
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

}  // namespace fleet
