// platform/ui/dialogs.cpp: dialogs made from the program's compiled templates
// (platform/dialog_templates.h): creating, showing, the modal loop, ending
// and destroying, as DialogBoxParamA and friends do.
//
// A modal dialog runs its own loop on the calling thread; a modeless one
// belongs to the thread that created it and gets its messages only when
// that thread pumps.
#include <cstdlib>
#include <string>

#include "platform/dialog_templates.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/messages.h"
#include "platform/ui/window_table.h"

namespace windows {

namespace {

// The template with this id, or null.
const DialogTemplate *find_dialog_template(int id)
{
    // This is a linear scan; with duplicate ids the first template wins.
    for (int i = 0; i < dialog_template_count; i++)
        if (dialog_templates[i].id == id)
            return &dialog_templates[i];
    return nullptr;
}

int template_number(LPCSTR name)
{
    // A MAKEINTRESOURCE value is the number itself, and "#123" is parsed by atoi. Any other string
    // gives -1, so templates are never looked up by name.
    if (IS_INTRESOURCE(name))
        return static_cast<int>(reinterpret_cast<uintptr_t>(name));
    if (name != nullptr && name[0] == '#')
        return std::atoi(name + 1);
    return -1;
}

// Makes the dialog and its controls from a template. Needs core().lock.
Window *build_dialog(const DialogTemplate &t, HWND owner, DLGPROC proc, bool modal)
{
    Window *d = new_top_level(Kind::dialog, owner, std::string(t.caption));
    d->style = t.style;
    d->dialog.template_id = t.id;
    d->dialog.proc = proc;
    d->dialog.modal = modal;
    // Only enabling comes from the template here. WS_VISIBLE is checked in create_dialog, so
    // nothing shows before WM_INITDIALOG has run.
    d->enabled = !(t.style & WS_DISABLED);
    int client_width = units_to_x(t.width), client_height = units_to_y(t.height);
    // Template sizes are in dialog units and are converted to pixels for the client area. The
    // outer size adds a frame on each side plus the caption.
    int width = client_width + 2 * kFrame, height = client_height + 2 * kFrame + kCaption;
    int left = units_to_x(t.x), top = units_to_y(t.y);
    // DS_CENTER overrides the template's x and y, centring the outer rectangle. For example, a
    // 300-pixel-wide dialog on an 800-pixel screen gets left = (800 - 300) / 2 = 250.
    if (t.style & DS_CENTER) {
        left = (kScreenWidth - width) / 2;
        top = (kScreenHeight - height) / 2;
    }
    d->rect = {left, top, left + width, top + height};
    for (int i = 0; i < t.control_count; i++) {
        const ControlTemplate &tc = t.controls[i];
        Window *c =
            new_control(d, tc.id, std::string(tc.window_class), std::string(tc.text), tc.style);
        // Controls keep the template's dialog-unit geometry; their screen rectangles are derived
        // from it when a view is built.
        c->control.x = tc.x;
        c->control.y = tc.y;
        c->control.width = tc.width;
        c->control.height = tc.height;
    }
    return d;
}

void show(uintptr_t n)
{
    bool report = false;
    int template_id = 0;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(n);
        if (w == nullptr)
            return;
        w->visible = true;
        raise_window(n);
        // A dialog is announced to the front end at most once, and never after it has ended. The
        // report is made after the lock is released.
        if (w->kind == Kind::dialog && !w->dialog.announced && !w->dialog.ended) {
            w->dialog.announced = true;
            report = true;
            template_id = w->dialog.template_id;
        }
    }
    if (report)
        report_opened(n, template_id);
    report_changed();
}

bool destroy(uintptr_t n)
{
    bool report = false;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(n);
        // Only a top-level window owned by the calling thread can be destroyed; controls and other
        // threads' windows give false.
        if (w == nullptr || w->kind == Kind::control || w->owner_thread != GetCurrentThreadId())
            return false;
    }
    // The procedure gets WM_DESTROY without the lock. The window is then looked up again because
    // the procedure may already have removed it.
    call_dialog_proc(n, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(n);
        if (w == nullptr)
            return false;
        // Closed is reported only for a dialog whose opening was reported, so the front end never
        // hears of a close without an open.
        report = w->dialog.announced;
        remove_window(w);
    }
    if (report)
        report_closed(n);
    report_changed();
    return true;
}

HWND create_dialog(LPCSTR name, HWND owner, DLGPROC proc, LPARAM init, bool modal)
{
    const DialogTemplate *t = find_dialog_template(template_number(name));
    if (t == nullptr)
        return nullptr;
    uintptr_t n, tab;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        // An owner handle that names no window fails before anything is built.
        if (owner != nullptr && find(owner) == nullptr)
            return nullptr;
        Window *d = build_dialog(*t, owner, proc, modal);
        n = d->handle;
        tab = first_tab_stop(d);
    }
    // The first tab stop goes in as wParam and `init` as lParam. A nonzero answer lets the layer
    // put the focus on that stop, if it still exists; zero leaves the focus as the procedure set
    // it.
    INT_PTR set_focus = call_dialog_proc(n, WM_INITDIALOG, static_cast<WPARAM>(tab), init);
    bool visible = false;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *d = find(n);
        if (d == nullptr)
            return nullptr;
        if (set_focus && tab != 0 && find(tab) != nullptr)
            d->focus = tab;
        visible = (d->style & WS_VISIBLE) != 0;
    }
    // A modal dialog is shown by DialogBoxParamA instead, which first checks that it did not end
    // during WM_INITDIALOG.
    if (visible && !modal)
        show(n);
    return handle_of(n);
}

}  // namespace

}  // namespace windows

// The entry points below are written over the window layer's own names.
using namespace windows;

// ---- Win32 -------------------------------------------------------------------

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR template_name, HWND owner, DLGPROC proc, LPARAM init)
{
    HWND dialog = create_dialog(template_name, owner, proc, init, true);
    // Failure is -1: no matching template, or an unknown owner.
    if (dialog == nullptr)
        return -1;
    uintptr_t n = number(dialog);
    bool ended;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        // A dialog ended inside WM_INITDIALOG is never shown, and the loop below exits at its
        // first check.
        ended = find(n) == nullptr || find(n)->dialog.ended;
    }
    if (!ended)
        show(n);
    INT_PTR result = -1;
    // `ended` is checked before each wait. EndDialog posts WM_NULL so that a blocked take_message
    // returns and the check runs again. Messages the dialog manager does not take are dispatched,
    // including those of the thread's other windows.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(core().lock);
            Window *d = find(n);
            // If the dialog was destroyed while looping, the result is -1 and no destroy follows.
            if (d == nullptr)
                return -1;
            if (d->dialog.ended) {
                result = d->dialog.result;
                break;
            }
        }
        MSG m = take_message();
        if (!is_dialog_message(n, m))
            DispatchMessageA(&m);
    }
    // The dialog is destroyed only after the loop has ended. The stored result is returned even
    // when the destroy fails.
    destroy(n);
    return result;
}

HWND CreateDialogParamA(HINSTANCE, LPCSTR template_name, HWND owner, DLGPROC proc, LPARAM init)
{
    return create_dialog(template_name, owner, proc, init, false);
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    bool report = false;
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *d = find(dialog);
        if (d == nullptr || d->kind != Kind::dialog)
            return FALSE;
        // For a modal dialog this only records the outcome; the loop in DialogBoxParamA does the
        // destroying.
        d->dialog.ended = true;
        d->dialog.result = result;
        queue = d->queue;
        if (!d->dialog.modal) {
            // A modeless dialog is only hidden; it stays until destroyed.
            d->visible = false;
            unlist_window(d->handle);
            report = d->dialog.announced;
            // Clearing `announced` stops destroy from reporting a second close for the same
            // dialog.
            d->dialog.announced = false;
        }
    }
    if (report)
        report_closed(number(dialog));
    // Wake the modal loop in case it waits for a message.
    post_to(queue, dialog, WM_NULL, 0, 0);
    return TRUE;
}

BOOL IsDialogMessageA(HWND dialog, MSG *msg)
{
    // A null message or a handle that is not a dialog gives FALSE with nothing done.
    if (msg == nullptr)
        return FALSE;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *d = find(dialog);
        if (d == nullptr || d->kind != Kind::dialog)
            return FALSE;
    }
    return is_dialog_message(number(dialog), *msg) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND window) { return destroy(number(window)) ? TRUE : FALSE; }

BOOL ShowWindow(HWND window, int command)
{
    bool was_visible;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(window);
        if (w == nullptr)
            return FALSE;
        was_visible = w->visible;
        // Every command other than SW_HIDE shows the window; the SW_ values are not told apart.
        // The return value is the visibility before the call.
        if (command == SW_HIDE) {
            w->visible = false;
            unlist_window(w->handle);
        }
    }
    if (command != SW_HIDE)
        show(number(window));
    else
        report_changed();
    return was_visible ? TRUE : FALSE;
}
