// platform/ui/dialog_manager.cpp: focus and Tab, Enter and the default
// button, Escape and Cancel, and DefDlgProc's answers, as Win32's dialog
// manager gives them.
#include "platform/ui/dialog_manager.h"

#include <algorithm>
#include <vector>

#include "platform/ui/controls.h"

namespace windows {

namespace {

// The low four bits of a button's style give its kind. Check boxes, radio buttons and group boxes
// share the button class but have other kinds, so only plain and default push buttons pass.
bool is_push_button(const Window *c)
{
    DWORD kind = c->style & 0x0F;
    return c->control.type == ControlType::button &&
           (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON);
}

// WS_TABSTOP alone is not enough: a hidden or disabled control is skipped even with the bit set,
// as a person could not reach it.
bool is_tab_stop(const Window *c) { return (c->style & WS_TABSTOP) && c->visible && c->enabled; }

// Tab and Shift-Tab: the next or previous tab stop; an edit box reached
// this way has all its text selected, as on Windows.
void move_focus(uintptr_t dialog, bool backward)
{
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *d = find(dialog);
        if (d == nullptr)
            return;
        // Stops are gathered in child order, so Tab follows the order in which the controls were
        // created from the template.
        std::vector<uintptr_t> stops;
        for (uintptr_t n : d->children) {
            Window *c = find(n);
            if (c != nullptr && is_tab_stop(c))
                stops.push_back(n);
        }
        if (stops.empty())
            return;
        // When the focus is on no stop (none at all, or a control without WS_TABSTOP), Tab goes to
        // the first stop and Shift-Tab to the last.
        auto at = std::find(stops.begin(), stops.end(), d->focus);
        size_t i = at == stops.end() ? 0 : static_cast<size_t>(at - stops.begin());
        size_t count = stops.size();
        // Adding count before subtracting keeps the unsigned index from wrapping. For example,
        // with 3 stops and the focus on index 0, Shift-Tab gives (0 + 3 - 1) % 3 = 2, the last
        // stop.
        size_t next = at == stops.end() ? (backward ? count - 1 : 0)
                                        : (backward ? (i + count - 1) % count : (i + 1) % count);
        d->focus = stops[next];
        Window *c = find(d->focus);
        if (c->control.type == ControlType::edit || c->control.type == ControlType::ip_address) {
            c->control.select_from = 0;
            c->control.select_to = c->text.size();
        }
    }
    // The front end is told only after the lock's scope has ended, and not at all on the early
    // returns.
    report_changed();
}

}  // namespace

INT_PTR call_dialog_proc(uintptr_t dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The procedure is copied under the lock and called after it is released, so it can call back
    // into the layer, which takes the same non-recursive mutex. The result is 0 when the window is
    // gone, is not a dialog, or has no procedure.
    DLGPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *d = find(dialog);
        if (d == nullptr || d->kind != Kind::dialog)
            return 0;
        proc = d->dialog.proc;
    }
    return proc != nullptr ? proc(handle_of(dialog), message, wparam, lparam) : 0;
}

// This uses the same reachability rule as Tab. create_dialog passes the result as WM_INITDIALOG's
// wParam.
uintptr_t first_tab_stop(Window *d)
{
    for (uintptr_t n : d->children) {
        Window *c = find(n);
        if (c != nullptr && is_tab_stop(c))
            return n;
    }
    return 0;
}

// The first child in creation order whose kind is BS_DEFPUSHBUTTON wins, and any later ones are
// ignored. The answer is the control id, not the handle.
int default_button_id(Window *d)
{
    for (uintptr_t n : d->children) {
        Window *c = find(n);
        if (c != nullptr && c->control.type == ControlType::button &&
            (c->style & 0x0F) == BS_DEFPUSHBUTTON)
            return c->control.id;
    }
    return 0;
}

int enter_button_id(Window *d)
{
    Window *focus = find(d->focus);
    if (focus != nullptr && is_push_button(focus))
        return focus->control.id;
    return default_button_id(d);
}

LRESULT default_dialog_message(uintptr_t dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A unique_lock is needed because WM_CLOSE must release the lock before the procedure runs.
    std::unique_lock<std::mutex> guard(core().lock);
    Window *d = find(dialog);
    if (d == nullptr)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        // The swap keeps the cost of a caption change what it was: the new
        // text goes into the buffer the older caption had.
        d->previous_text.swap(d->text);
        // An lParam of 0 gives an empty caption. Otherwise it is read as a NUL-terminated string
        // and copied.
        d->text = lparam != 0 ? reinterpret_cast<const char *>(lparam) : "";
        return TRUE;
    case WM_GETTEXT: return copy_text(d->text, wparam, lparam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(d->text.size());
    case DM_GETDEFID: {
        int id = default_button_id(d);
        // The id goes in the low word and DC_HASDEFID in the high word, so id 1 answers
        // (DC_HASDEFID << 16) | 1.
        return id != 0 ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    case WM_CLOSE: {
        // Closing is turned into a Cancel click. It is sent even without an IDCANCEL control, with
        // an lParam of 0 in that case.
        Window *cancel = child_by_id(d, IDCANCEL);
        LPARAM control = cancel != nullptr ? static_cast<LPARAM>(cancel->handle) : 0;
        // call_dialog_proc takes the lock itself, so keeping it here would deadlock.
        guard.unlock();
        call_dialog_proc(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), control);
        return 0;
    }
    default: return 0;
    }
}

bool is_dialog_message(uintptr_t dialog, const MSG &m)
{
    // Only key presses are taken. Anything else returns false, and the caller dispatches it.
    if (m.message != WM_KEYDOWN)
        return false;
    int command = 0;
    uintptr_t button = 0;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        // Only messages aimed at the dialog itself or one of its controls are handled.
        if (!is_same_or_child(number(m.hwnd), dialog))
            return false;
        Window *d = find(dialog);
        Window *focus = find(d->focus);
        switch (m.wParam) {
        case VK_RETURN: {
            // An edit with ES_WANTRETURN keeps Enter: false lets the key be dispatched to it.
            if (focus != nullptr && focus->control.type == ControlType::edit &&
                (focus->style & ES_WANTRETURN))
                return false;
            command = enter_button_id(d);
            if (command == 0)
                command = IDOK;
            Window *b = child_by_id(d, command);
            // A disabled target swallows the key: it is reported as taken but sends no command.
            if (b != nullptr && !b->enabled)
                return true;
            button = b != nullptr ? b->handle : 0;
            break;
        }
        case VK_ESCAPE: {
            // Escape always sends IDCANCEL, with an lParam of 0 when there is no Cancel button.
            command = IDCANCEL;
            Window *b = child_by_id(d, IDCANCEL);
            button = b != nullptr ? b->handle : 0;
            break;
        }
        case VK_TAB: break;
        default: return false;
        }
    }
    // Tab is acted on here, after the lock is gone, because move_focus locks. Any lParam other
    // than kShiftDown moves forward.
    if (m.wParam == VK_TAB)
        move_focus(dialog, m.lParam == kShiftDown);
    else
        call_dialog_proc(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED),
                         static_cast<LPARAM>(button));
    return true;
}

}  // namespace windows
