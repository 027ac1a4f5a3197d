// fleet/windows/console.cpp: the console the view is written to on Windows.
// A console redraws the view in place when it takes the terminal's escapes
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10 and later); an older one,
// a file or a pipe gets plain lines. Texts reach a console as UTF-16
// (WriteConsoleW), so a device's name shows as it is spelled whatever the
// console's code page; a file or a pipe gets the UTF-8 bytes.
#include "fleet/console.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

#include "common/write_all.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

HANDLE g_changed = nullptr;  // the console whose mode was changed
DWORD g_saved_mode = 0;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE h)
{
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool redraws_in_place(int fd)
{
    HANDLE h = handle_of(fd);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    if (g_changed == nullptr) {
        g_changed = h;
        g_saved_mode = mode;
    }
    return true;
}

bool console_size(int fd, int &columns, int &rows)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle_of(fd), &info))
        return false;
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return columns > 0 && rows > 0;
}

bool write_text(int fd, std::string_view text)
{
    HANDLE h = handle_of(fd);
    if (!is_console(h))
        return write_all(fd, text);
    std::wstring wide = wide_text(text);
    std::size_t at = 0;
    while (at < wide.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(h, wide.data() + at, chunk, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

void restore_console()
{
    if (g_changed != nullptr)
        SetConsoleMode(g_changed, g_saved_mode);
    g_changed = nullptr;
}

}  // namespace fleet
