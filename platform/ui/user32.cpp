// platform/ui/user32.cpp: the plain user32 entry points of the native layer:
// window state, texts, dialog items, focus, places on the screen, class
// registration. Dialogs, message boxes and messages have files of their
// own (dialogs.cpp, message_boxes.cpp, messages.cpp).
#include "platform/ui/user32.h"

#include <atomic>
#include <string>

#include "common/ascii.h"
#include "platform/ui/messages.h"
#include "platform/ui/window_table.h"

namespace {

// Counted before any look-up, so calls with a bad handle or a control count too; atomic because no
// lock is held at that point.
std::atomic<long> set_window_pos_calls{0};

}  // namespace

long set_window_pos_count() { return set_window_pos_calls.load(); }

// The entry points below are written over the window layer's own names.
using namespace windows;

// ---- Win32 -------------------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA *wc)
{
    // A class needs a non-empty name and a procedure; anything less returns 0, the failing atom.
    if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpszClassName[0] == '\0' ||
        wc->lpfnWndProc == nullptr)
        return 0;
    std::string name;
    // Names are folded to lower case, so "Frame" and "FRAME" are one class and the second
    // registration fails.
    for (const char *p = wc->lpszClassName; *p != '\0'; p++)
        name += ascii_lower(*p);
    std::lock_guard<std::mutex> guard(core().lock);
    if (!core().classes.insert(name).second)
        return 0;  // already registered
    // The atom is 0xC000 plus the set's size after insertion: the first class gets 0xC001, the
    // second 0xC002.
    return static_cast<ATOM>(0xC000 + core().classes.size());
}

BOOL IsWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(core().lock);
    return find(window) != nullptr ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    std::lock_guard<std::mutex> guard(core().lock);
    Window *w = find(window);
    return w != nullptr && w->enabled ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    // Going through send_message lets a dialog's procedure see the change and the front end hear
    // of it; an unknown handle yields 0 and so FALSE.
    return send_message(number(window), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE
                                                                                            : FALSE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0)
        return 0;
    // The buffer is emptied first because send_message returns 0 for an unknown handle without
    // writing to it.
    buffer[0] = '\0';
    return static_cast<int>(send_message(number(window), WM_GETTEXT, static_cast<WPARAM>(capacity),
                                         reinterpret_cast<LPARAM>(buffer)));
}

HWND GetDlgItem(HWND dialog, int id)
{
    std::lock_guard<std::mutex> guard(core().lock);
    Window *d = find(dialog);
    // Both dialogs and message boxes may be asked; a control has no items of its own.
    if (d == nullptr || d->kind == Kind::control)
        return nullptr;
    Window *c = child_by_id(d, id);
    return c != nullptr ? handle_of(c->handle) : nullptr;
}

int GetDlgCtrlID(HWND control)
{
    std::lock_guard<std::mutex> guard(core().lock);
    Window *c = find(control);
    return c != nullptr && c->kind == Kind::control ? c->control.id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int capacity)
{
    // The buffer is cleared before the look-up, so a missing id still leaves an empty string.
    if (buffer != nullptr && capacity > 0)
        buffer[0] = '\0';
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? static_cast<UINT>(GetWindowTextA(control, buffer, capacity)) : 0;
}

HWND SetFocus(HWND window)
{
    uintptr_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *c = find(window);
        // A control maps to its dialog; a null or unknown handle gives null and ends the call
        // before c is used.
        Window *top = top_level_of(c);
        if (top == nullptr)
            return nullptr;
        previous = top->focus;
        // Focusing a top-level window itself clears its focus to 0; the previous focus, possibly
        // 0, becomes the result.
        top->focus = c->kind == Kind::control ? c->handle : 0;
    }
    // report_changed takes the table lock itself, so it must run after the guard's scope ends.
    report_changed();
    return handle_of(previous);
}

BOOL GetWindowRect(HWND window, RECT *rect)
{
    if (rect == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> guard(core().lock);
    Window *w = find(window);
    if (w == nullptr)
        return FALSE;
    // A control's rectangle is not stored: it is computed from its dialog's place and its own
    // dialog units.
    if (w->kind == Kind::control) {
        Window *d = find(w->parent);
        if (d == nullptr)
            return FALSE;
        *rect = control_rect(d, w);
    } else {
        *rect = w->rect;
    }
    return TRUE;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    default: return 0;
    }
}

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags)
{
    set_window_pos_calls++;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(window);
        if (w == nullptr || w->kind == Kind::control)
            return FALSE;
        RECT &r = w->rect;
        // Size is kept unless SWP_NOSIZE is clear. Example: (10,20)-(110,70) moved to (0,0) with
        // SWP_NOSIZE becomes (0,0)-(100,50).
        int width = r.right - r.left, height = r.bottom - r.top;
        if (!(flags & SWP_NOSIZE)) {
            width = cx;
            height = cy;
        }
        if (!(flags & SWP_NOMOVE)) {
            r.left = x;
            r.top = y;
        }
        r.right = r.left + width;
        r.bottom = r.top + height;
        // Only a visible window goes to the top of the Z order, and only when insert_after is the
        // null HWND_TOP.
        if (!(flags & SWP_NOZORDER) && insert_after == HWND_TOP && w->visible)
            raise_window(w->handle);
    }
    // The front end is told even when flags asked for no change at all.
    report_changed();
    return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init)
{
    // The progress bar and the address control are always there; like
    // Windows, refuse a structure of the wrong size.
    return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
