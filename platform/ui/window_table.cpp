// platform/ui/window_table.cpp: the table of windows, their handles, their
// places in the Z order, and the front end they are reported to.
#include "platform/ui/window_table.h"

#include <algorithm>

#include "platform/ui/front_end.h"

namespace windows {

Core &core()
{
    // A function-local static: built on first use, and C++ guarantees that construction happens
    // once even under concurrent calls.
    static Core instance;
    return instance;
}

Window *find(uintptr_t n)
{
    auto &windows = core().windows;
    auto it = windows.find(n);
    // An unknown or removed handle yields null; handles are never reused, so an old one cannot
    // reach a newer window.
    return it == windows.end() ? nullptr : it->second.get();
}

Window *find(HWND window) { return find(number(window)); }

Window *top_level_of(Window *w)
{
    // Returns a control's dialog, or the argument itself for a top-level window or null.
    if (w != nullptr && w->kind == Kind::control)
        return find(w->parent);
    return w;
}

Window *child_by_id(Window *dialog, int id)
{
    // Linear scan of the dialog's children; with duplicate ids the earliest listed child wins.
    for (uintptr_t n : dialog->children) {
        Window *c = find(n);
        if (c != nullptr && c->control.id == id)
            return c;
    }
    return nullptr;
}

bool is_same_or_child(uintptr_t window, uintptr_t of)
{
    if (window == of)
        return true;
    Window *w = find(window);
    // Only one level is checked: `window` must be `of` or a control whose parent is `of`.
    return w != nullptr && w->kind == Kind::control && w->parent == of;
}

void raise_window(uintptr_t n)
{
    auto &z = core().z_order;
    // Erasing before pushing keeps each handle in the list at most once and moves it to the back,
    // which is the top.
    z.erase(std::remove(z.begin(), z.end(), n), z.end());
    z.push_back(n);
}

void unlist_window(uintptr_t n)
{
    auto &z = core().z_order;
    z.erase(std::remove(z.begin(), z.end(), n), z.end());
}

RECT control_rect(const Window *dialog, const Window *c)
{
    RECT r;
    // Example: a dialog at left 100 with a control at x 10 gives 100 + 3 + 10*6/4 = 118.
    r.left = dialog->rect.left + kFrame + units_to_x(c->control.x);
    r.top = dialog->rect.top + kFrame + kCaption + units_to_y(c->control.y);
    r.right = r.left + units_to_x(c->control.width);
    r.bottom = r.top + units_to_y(c->control.height);
    return r;
}

// Numbering starts at 1 and only grows, so 0 never names a window.
uintptr_t new_handle() { return core().next_handle++; }

Window *new_top_level(Kind kind, HWND owner, const std::string &caption)
{
    auto made = std::make_unique<Window>();
    Window *w = made.get();
    w->handle = new_handle();
    w->kind = kind;
    w->owner_thread = GetCurrentThreadId();
    // Posts to the window go to the creating thread's queue; only that thread pumps them.
    w->queue = current_queue();
    w->parent = number(owner);
    w->window_class = "#32770";
    w->text = caption;
    core().windows[w->handle] = std::move(made);
    return w;
}

void remove_window(Window *w)
{
    uintptr_t n = w->handle;
    std::set<uintptr_t> gone(w->children.begin(), w->children.end());
    gone.insert(n);
    // Queued messages for the window and its controls are purged before the records are erased;
    // the caller holds the table lock, as the lock order requires.
    purge(w->queue, gone);
    unlist_window(n);
    for (uintptr_t c : gone)
        core().windows.erase(c);
}

FrontEnd *front_end()
{
    // Takes the table lock itself; std::mutex is not recursive, so the report functions must be
    // called without it.
    std::lock_guard<std::mutex> guard(core().lock);
    return core().front_end;
}

void report_opened(uintptr_t n, int template_id)
{
    if (FrontEnd *fe = front_end())
        fe->opened(handle_of(n), template_id);
}

void report_closed(uintptr_t n)
{
    if (FrontEnd *fe = front_end())
        fe->closed(handle_of(n));
}

void report_changed()
{
    if (FrontEnd *fe = front_end())
        fe->changed();
}

}  // namespace windows
