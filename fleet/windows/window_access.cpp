// fleet/windows/window_access.cpp: the messages that reach another
// process's windows, each bounded in time, and the scan of the desktop.
#include "fleet/windows/window_access.h"

#include <commctrl.h>

#include <cstring>

namespace fleet {

// The result is zeroed first, so a send that timed out or failed never leaves a stale value
// behind. SMTO_ABORTIFHUNG gives up at once on a hung thread; otherwise the call waits at most
// kSendTimeoutMs. True only when the window answered.
bool send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR &result)
{
    result = 0;
    return SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                               &result) != 0;
}

// The same bounded send through the wide entry point, so text messages carry UTF-16; read_combo
// relies on it.
bool send_message_wide(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR &result)
{
    result = 0;
    return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                               &result) != 0;
}

bool control_text(HWND control, std::string &text)
{
    text.clear();
    // The text may grow between the two questions (an upload's caption
    // counts on while it is read): a buffer that comes back full is asked
    // again with more room, so a longer text is never taken cut short.
    constexpr int kTries = 4;
    constexpr DWORD_PTR kSlack = 64;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        DWORD_PTR length = 0;
        if (!send_message(control, WM_GETTEXTLENGTH, 0, 0, length))
            return false;
        // Room for the reported length plus slack and the NUL, capped at kTextLimit: a length of
        // 100 asks for 165.
        DWORD_PTR wanted = length + kSlack + 1;
        std::size_t room = wanted < static_cast<DWORD_PTR>(kTextLimit) ? wanted : kTextLimit;
        // One byte beyond `room`, so the NUL below always has a place even when the control fills
        // all of `room`.
        std::string buffer(room + 1, '\0');
        DWORD_PTR copied = 0;
        if (!send_message(control, WM_GETTEXT, static_cast<WPARAM>(room),
                          reinterpret_cast<LPARAM>(buffer.data()), copied))
            return false;
        buffer[room] = '\0';
        text.assign(buffer.c_str());
        // Done when the text left a byte unused (room 165, text 100); a text of 164 filled the
        // buffer and may have been cut, so it is asked again. At kTextLimit no larger buffer is
        // possible.
        if (text.size() + 1 < room || room == static_cast<std::size_t>(kTextLimit))
            return true;
    }
    // After four full buffers the last read stands, possibly cut.
    return true;
}

std::string caption_text(HWND window)
{
    char text[1024];
    // Up to 1023 characters; no caption or a failure gives "".
    int n = GetWindowTextA(window, text, sizeof text);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

std::string class_name(HWND window)
{
    char name[256];
    int n = GetClassNameA(window, name, sizeof name);
    return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

bool read_progress(HWND bar, int &position, int &low, int &high)
{
    DWORD_PTR p = 0, l = 0, h = 0;
    // On any failed send the three outputs are left as they were.
    if (!send_message(bar, PBM_GETPOS, 0, 0, p) || !send_message(bar, PBM_GETRANGE, TRUE, 0, l) ||
        !send_message(bar, PBM_GETRANGE, FALSE, 0, h))
        return false;
    position = static_cast<int>(p);
    low = static_cast<int>(l);
    high = static_cast<int>(h);
    return true;
}

bool read_combo(HWND list, std::vector<std::string> &items, int &selection)
{
    items.clear();
    DWORD_PTR count = 0, selected = 0;
    if (!send_message(list, CB_GETCOUNT, 0, 0, count) ||
        !send_message(list, CB_GETCURSEL, 0, 0, selected))
        return false;
    // CB_GETCURSEL answers CB_ERR when nothing is picked; going through LRESULT keeps the sign, so
    // that reads as -1.
    selection = static_cast<int>(static_cast<LRESULT>(selected));
    constexpr DWORD_PTR kEntryLimit = 1024;
    // At most 1024 entries are read; any beyond them are dropped without notice.
    for (DWORD_PTR i = 0; i < count && i < kEntryLimit; ++i) {
        DWORD_PTR length = 0;
        // CB_ERR for the length, or a length of kTextLimit or more, fails the whole read; `items`
        // keeps the entries read so far.
        if (!send_message_wide(list, CB_GETLBTEXTLEN, i, 0, length) ||
            static_cast<LRESULT>(length) < 0 || length >= static_cast<DWORD_PTR>(kTextLimit))
            return false;
        std::wstring wide(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (!send_message_wide(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(wide.data()),
                               copied))
            return false;
        wide[length] = L'\0';
        // The first call sizes the ANSI text, NUL included; if it fails, the entry stays a single
        // NUL and is stored as "".
        int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
        // Taken through c_str so the converted NUL is not part of the stored string.
        items.emplace_back(text.c_str());
    }
    return true;
}

bool set_address(HWND control, BYTE a, BYTE b, BYTE c, BYTE d)
{
    DWORD_PTR result = 0;
    // Success means only that the control answered; its result is not checked.
    return send_message(control, IPM_SETADDRESS, 0, MAKEIPADDRESS(a, b, c, d), result);
}

bool set_text(HWND control, const std::string &text)
{
    DWORD_PTR result = 0;
    // WM_SETTEXT answers nonzero when the text was set, so a refusal fails just as a time-out
    // does.
    return send_message(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), result) &&
           result != 0;
}

bool select_entry(HWND dialog, HWND list, int index)
{
    DWORD_PTR result = 0;
    // CB_SETCURSEL answers the new index or CB_ERR; an index out of range fails here and the
    // dialog is not told.
    if (!send_message(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0, result) ||
        static_cast<LRESULT>(result) != index)
        return false;
    // A selection set by message does not notify the dialog, so CBN_SELCHANGE is posted, which
    // also keeps a handler that opens a modal box from blocking this thread.
    int id = GetDlgCtrlID(list);
    return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(list)) != 0;
}

bool post_command(HWND dialog, int id, HWND control)
{
    return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(control)) != 0;
}

bool is_shown_dialog(HWND window)
{
    return IsWindow(window) && IsWindowVisible(window) && class_name(window) == "#32770";
}

std::vector<HWND> children_of(HWND dialog)
{
    std::vector<HWND> children;
    // Direct children only, in Z order; grandchildren are not visited.
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        children.push_back(c);
    return children;
}

SeenDialog seen_dialog(HWND window)
{
    SeenDialog seen;
    seen.caption = caption_text(window);
    for (HWND c : children_of(window)) {
        RECT box{};
        // If GetWindowRect fails, the zeroed box gives a height of 0.
        GetWindowRect(c, &box);
        seen.controls.push_back(
            {GetDlgCtrlID(c) & 0xFFFF, class_name(c), static_cast<int>(box.bottom - box.top)});
    }
    return seen;
}

namespace {

BOOL CALLBACK collect_window(HWND window, LPARAM lparam)
{
    reinterpret_cast<std::vector<HWND> *>(lparam)->push_back(window);
    // TRUE keeps EnumWindows going through every top-level window.
    return TRUE;
}

}  // namespace

void scan_desktop(DesktopScan &scan)
{
    std::vector<HWND> now;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&now));
    std::unordered_map<HWND, DWORD> owners;
    owners.reserve(now.size());
    // A window already known keeps its cached process id; only new ones are asked, and a failed
    // ask leaves 0.
    for (HWND window : now) {
        auto known = scan.owners.find(window);
        DWORD pid = 0;
        if (known != scan.owners.end())
            pid = known->second;
        else
            GetWindowThreadProcessId(window, &pid);
        owners.emplace(window, pid);
    }
    // Only windows seen in this enumeration are copied, so swapping in the new map drops the ones
    // that have gone.
    scan.owners.swap(owners);
    scan.order.swap(now);
}

}  // namespace fleet
