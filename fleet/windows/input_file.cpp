// fleet/windows/input_file.cpp: a file the person names, read on Windows: a
// file on a disk (GetFileType), not a folder, a console, a printer port or
// a pipe; standard input for "-", whatever it is, up to its end.
#include "fleet/input_file.h"

#include <windows.h>

#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

// Reads up to `limit` bytes and one more, to tell a longer input.
InputFile read_handle(HANDLE h, std::size_t limit)
{
    InputFile in;
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
            DWORD error = GetLastError();
            // A pipe whose writer has closed is at its end.
            if (error == ERROR_BROKEN_PIPE)
                break;
            in.kind = InputKind::failed;
            in.error = system_message(error);
            return in;
        }
        if (n == 0)
            break;
        in.text.append(chunk, n);
        if (in.text.size() > limit) {
            in.kind = InputKind::too_long;
            in.text.clear();
            return in;
        }
    }
    in.kind = InputKind::text;
    return in;
}

}  // namespace

InputFile read_input_file(const std::string &path, std::size_t limit)
{
    if (path == "-")
        return read_handle(GetStdHandle(STD_INPUT_HANDLE), limit);
    InputFile in;
    // Folders open only with backup semantics: asked for, so that a folder
    // is told as one.
    HANDLE h = CreateFileW(wide_text(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        in.kind = InputKind::missing;
        in.error = system_message(GetLastError());
        return in;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (GetFileType(h) != FILE_TYPE_DISK) {
        in.kind = InputKind::not_regular;
    } else if (!GetFileInformationByHandle(h, &about)) {
        in.kind = InputKind::failed;
        in.error = system_message(GetLastError());
    } else if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        in.kind = InputKind::folder;
    } else if ((static_cast<unsigned long long>(about.nFileSizeHigh) << 32 | about.nFileSizeLow) >
               limit) {
        in.kind = InputKind::too_long;
    } else {
        in = read_handle(h, limit);
    }
    CloseHandle(h);
    return in;
}

}  // namespace fleet
