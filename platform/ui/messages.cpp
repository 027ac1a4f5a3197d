// platform/ui/messages.cpp: sending, posting, peeking at and dispatching
// messages: SendMessageA and friends over the window table, the controls'
// classes, the dialogs' procedures and the per-thread queues.
#include "platform/ui/messages.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/front_end.h"

namespace windows {

namespace {

// Called with the window table's lock held.
void route_persons_key(MSG &m)
{
    if (m.message != kPersonsKey)
        return;
    m.message = WM_KEYDOWN;
    Window *w = find(m.hwnd);
    if (w != nullptr && w->focus != 0)
        m.hwnd = handle_of(w->focus);
}

void deliver(const Notice &n)
{
    if (n.dialog != 0)
        call_dialog_proc(n.dialog, WM_COMMAND, MAKEWPARAM(n.id, n.code),
                         static_cast<LPARAM>(n.control));
}

// A progress bar has a new range: the front end hears what it showed until
// then and what it shows now. Called without the lock.
void report_range(uintptr_t bar, FrontEnd *fe)
{
    uintptr_t dialog = 0;
    int id = 0;
    BarState before, now;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(bar);
        if (w == nullptr || w->kind != Kind::control)
            return;
        const ControlState &c = w->control;
        dialog = w->parent;
        id = c.id;
        before = {c.before_low, c.before_high, c.before_position};
        now = {c.range_low, c.range_high, c.position};
    }
    fe->range_set(handle_of(dialog), id, before, now);
}

}  // namespace

// A progress bar moves and a title changes after every block of a
// transfer: one look-up under the lock serves the whole message.
LRESULT send_message(uintptr_t target, UINT message, WPARAM wparam, LPARAM lparam)
{
    Kind kind;
    LRESULT result = 0;
    Notice n;
    DLGPROC proc = nullptr;
    FrontEnd *fe = nullptr;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(target);
        if (w == nullptr)
            return 0;
        kind = w->kind;
        proc = w->dialog.proc;
        fe = core().front_end;
        if (kind == Kind::control)
            result = control_message(w, message, wparam, lparam, n);
        if (kind == Kind::message_box && message == WM_GETTEXT)
            result = copy_text(w->text, wparam, lparam);
    }
    if (kind == Kind::dialog) {
        INT_PTR handled = proc != nullptr ? proc(handle_of(target), message, wparam, lparam) : 0;
        if (handled)
            return handled;
        return default_dialog_message(target, message, wparam, lparam);
    }
    deliver(n);
    // The messages of a transfer's blocks take the first branch; a new range
    // (once per screen) the second, never tested for them.
    if (fe != nullptr &&
        (message == WM_SETTEXT || message == WM_CHAR || n.dialog != 0 || message == PBM_SETPOS ||
         message == CB_SETCURSEL || message == CB_ADDSTRING))
        fe->changed();
    else if (fe != nullptr && (message == PBM_SETRANGE || message == PBM_SETRANGE32))
        report_range(target, fe);
    return result;
}

}  // namespace windows

// The entry points below are written over the window layer's own names.
using namespace windows;

// ---- Win32 -------------------------------------------------------------------

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return send_message(number(window), message, wparam, lparam);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? SendMessageA(control, message, wparam, lparam) : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(window);
        if (w == nullptr)
            return FALSE;
        queue = w->queue;
    }
    post_to(queue, window, message, wparam, lparam);
    return TRUE;
}

BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove)
{
    if (msg == nullptr)
        return FALSE;
    const std::shared_ptr<Queue> &queue = current_queue();
    {
        // A loop that pumps between datagrams mostly finds nothing: that
        // needs no look at the windows.
        std::lock_guard<std::mutex> queue_guard(queue->lock);
        if (queue->messages.empty())
            return FALSE;
    }
    std::lock_guard<std::mutex> guard(core().lock);
    uintptr_t filter = number(window);
    if (filter != 0) {
        // Only the calling thread's own windows can be filtered on.
        Window *w = find(filter);
        if (w == nullptr || w->owner_thread != GetCurrentThreadId())
            return FALSE;
    }
    std::lock_guard<std::mutex> queue_guard(queue->lock);
    auto &q = queue->messages;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (filter != 0 && !is_same_or_child(number(it->hwnd), filter))
            continue;
        if ((first != 0 || last != 0) && (it->message < first || it->message > last))
            continue;
        *msg = *it;
        if (remove & PM_REMOVE)
            q.erase(it);
        route_persons_key(*msg);
        return TRUE;
    }
    return FALSE;
}

MSG windows::take_message()
{
    MSG m = wait_message();
    if (m.message == kPersonsKey) {
        std::lock_guard<std::mutex> guard(core().lock);
        route_persons_key(m);
    }
    return m;
}

BOOL TranslateMessage(const MSG *)
{
    // Typed characters already arrive as WM_CHAR: there is nothing to translate.
    return FALSE;
}

LRESULT DispatchMessageA(const MSG *msg)
{
    if (msg == nullptr)
        return 0;
    Kind kind;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(msg->hwnd);
        if (w == nullptr)
            return 0;
        kind = w->kind;
    }
    if (kind == Kind::message_box)
        return 0;  // a box answers its own messages in MessageBoxA
    if (kind == Kind::dialog && msg->message == WM_KEYDOWN)
        return 0;  // without the dialog manager a key means nothing to a dialog
    return send_message(number(msg->hwnd), msg->message, msg->wParam, msg->lParam);
}
