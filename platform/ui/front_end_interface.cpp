// platform/ui/front_end_interface.cpp: the front ends' side of the window
// layer: installing one, views of what is on the screen, and a person's
// input, checked and posted to the queue of the thread that owns the window.
#include "platform/ui/front_end_interface.h"

#include <algorithm>

#include "platform/kernel/kernel_hooks.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/messages.h"
#include "platform/ui/window_table.h"

namespace windows {

namespace {

std::string number_text(uintptr_t n) { return std::to_string(n); }

// Needs core().lock. Can a person reach this window now?
std::string check_reachable(Window *w, uintptr_t n)
{
    if (w == nullptr || w->kind == Kind::control)
        return "no window " + number_text(n);
    if (!w->visible)
        return "window " + number_text(n) + " is not visible";
    if (!w->enabled)
        return "window " + number_text(n) + " is disabled";
    return "";
}

std::string check_control(Window *w, uintptr_t n, int id, Window *&out)
{
    std::string why = check_reachable(w, n);
    if (!why.empty())
        return why;
    out = child_by_id(w, id);
    if (out == nullptr)
        return "window " + number_text(n) + " has no control " + std::to_string(id);
    if (!out->visible || !out->enabled)
        return "control " + std::to_string(id) + " is disabled";
    return "";
}

// The common part of typing and picking: under the lock, finds control
// `control_id` of `dialog`, checks that a person can reach it and that
// `suits` takes it (an empty text), and gives the queue of the thread that
// owns it and its handle. The input is posted after the lock is let go.
template <typename Suits>
std::string take_control(HWND dialog, int control_id, std::shared_ptr<Queue> &queue, HWND &target,
                         const Suits &suits)
{
    std::lock_guard<std::mutex> guard(core().lock);
    Window *w = find(dialog), *c = nullptr;
    std::string why = check_control(w, number(dialog), control_id, c);
    if (why.empty())
        why = suits(c);
    if (!why.empty())
        return why;
    queue = w->queue;
    target = handle_of(c->handle);
    return "";
}

}  // namespace

}  // namespace windows

// The entry points below are written over the window layer's own names.
using namespace windows;

void install_front_end(FrontEnd *front_end)
{
    {
        std::lock_guard<std::mutex> guard(core().lock);
        core().front_end = front_end;
    }
    before_process_exit = [](UINT code) {
        if (FrontEnd *fe = windows::front_end())
            fe->exiting(code);
    };
}

bool view_window(HWND window, WindowView &out)
{
    std::lock_guard<std::mutex> guard(core().lock);
    Window *w = find(window);
    if (w == nullptr || w->kind == Kind::control || !w->visible)
        return false;
    out = WindowView{};
    out.handle = window;
    out.template_id = w->dialog.template_id;
    out.message_box = w->kind == Kind::message_box;
    out.modal = out.message_box || (w->kind == Kind::dialog && w->dialog.modal);
    out.box_style = w->box.style;
    out.caption = w->text;
    out.previous_caption = w->previous_text;
    out.style = w->style;
    out.rect = w->rect;
    out.enabled = w->enabled;
    // As Win32 draws it, the default marker is on the push button that has
    // the focus, and back on the default one when the focus leaves buttons.
    int default_id = w->kind == Kind::dialog ? enter_button_id(w) : 0;
    for (uintptr_t n : w->children) {
        Window *c = find(n);
        if (c == nullptr)
            continue;
        const ControlState &state = c->control;
        ControlView v;
        v.id = state.id;
        v.window_class = c->window_class;
        v.text = c->text;
        if (state.type == ControlType::combo)
            v.text = state.selection >= 0 ? state.items[state.selection] : "";
        v.style = c->style;
        v.rect = control_rect(w, c);
        v.x = state.x;
        v.y = state.y;
        v.width = state.width;
        v.height = state.height;
        v.visible = c->visible;
        v.enabled = c->enabled;
        v.focused = w->focus == n;
        v.is_default = state.type == ControlType::button && state.id == default_id;
        v.range_low = state.range_low;
        v.range_high = state.range_high;
        v.position = state.position;
        v.items = state.items;
        v.selection = state.selection;
        out.controls.push_back(std::move(v));
    }
    return true;
}

std::vector<HWND> visible_windows()
{
    std::lock_guard<std::mutex> guard(core().lock);
    std::vector<HWND> out;
    for (uintptr_t n : core().z_order)
        out.push_back(handle_of(n));
    return out;
}

std::string input_click(HWND dialog, int control_id)
{
    std::shared_ptr<Queue> queue;
    HWND target;
    UINT message = BM_CLICK;
    WPARAM wparam = 0;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(dialog), *c = nullptr;
        if (w != nullptr && w->kind == Kind::message_box) {
            std::string why = check_reachable(w, number(dialog));
            if (!why.empty())
                return why;
            if (std::find(w->box.buttons.begin(), w->box.buttons.end(), control_id) ==
                w->box.buttons.end())
                return "message box " + number_text(number(dialog)) + " has no button " +
                       std::to_string(control_id);
            target = dialog;
            message = kPressButton;
            wparam = static_cast<WPARAM>(control_id);
        } else {
            std::string why = check_control(w, number(dialog), control_id, c);
            if (!why.empty())
                return why;
            if (c->control.type != ControlType::button)
                return "control " + std::to_string(control_id) + " is not a button";
            target = handle_of(c->handle);
        }
        queue = w->queue;
    }
    post_to(queue, target, message, wparam, 0);
    return "";
}

std::string input_type(HWND dialog, int control_id, const std::string &text)
{
    std::shared_ptr<Queue> queue;
    HWND target = nullptr;
    std::string why =
        take_control(dialog, control_id, queue, target, [&](const Window *c) -> std::string {
            if (c->control.type != ControlType::edit && c->control.type != ControlType::ip_address)
                return "control " + std::to_string(control_id) + " takes no typing";
            if (c->style & ES_READONLY)
                return "control " + std::to_string(control_id) + " is read-only";
            for (char ch : text)
                if (!accepts_char(c, static_cast<unsigned char>(ch)))
                    return "control " + std::to_string(control_id) +
                           " does not take the character " +
                           std::to_string(static_cast<unsigned char>(ch));
            return "";
        });
    if (!why.empty())
        return why;
    // A person selects the whole text and types over it.
    post_to(queue, target, EM_SETSEL, 0, -1);
    if (text.empty())
        post_to(queue, target, WM_CHAR, VK_BACK, 0);
    for (char ch : text)
        post_to(queue, target, WM_CHAR, static_cast<unsigned char>(ch), 0);
    return "";
}

std::string input_select(HWND dialog, int control_id, int index)
{
    std::shared_ptr<Queue> queue;
    HWND target = nullptr;
    std::string why =
        take_control(dialog, control_id, queue, target, [&](const Window *c) -> std::string {
            if (c->control.type != ControlType::combo)
                return "control " + std::to_string(control_id) + " is not a list";
            if (index < 0 || static_cast<size_t>(index) >= c->control.items.size())
                return "list " + std::to_string(control_id) + " has no entry " +
                       std::to_string(index);
            return "";
        });
    if (!why.empty())
        return why;
    post_to(queue, target, kPickEntry, static_cast<WPARAM>(index), 0);
    return "";
}

std::string input_key(HWND dialog, InputKey key)
{
    std::shared_ptr<Queue> queue;
    bool is_box = false;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(dialog);
        std::string why = check_reachable(w, number(dialog));
        if (!why.empty())
            return why;
        // A box takes its keys itself; a dialog's go to the control that
        // has the focus when its thread takes them (kPersonsKey).
        queue = w->queue;
        is_box = w->kind == Kind::message_box;
    }
    WPARAM vk = 0;
    LPARAM flags = 0;
    switch (key) {
    case InputKey::enter: vk = VK_RETURN; break;
    case InputKey::escape: vk = VK_ESCAPE; break;
    case InputKey::tab: vk = VK_TAB; break;
    case InputKey::shift_tab:
        vk = VK_TAB;
        flags = kShiftDown;
        break;
    case InputKey::space: vk = VK_SPACE; break;
    case InputKey::up: vk = VK_UP; break;
    case InputKey::down: vk = VK_DOWN; break;
    }
    post_to(queue, dialog, is_box ? WM_KEYDOWN : kPersonsKey, vk, flags);
    return "";
}

std::string input_press(HWND box, int button_id)
{
    {
        std::lock_guard<std::mutex> guard(core().lock);
        Window *w = find(box);
        if (w == nullptr || w->kind != Kind::message_box)
            return "no message box " + number_text(number(box));
    }
    return input_click(box, button_id);
}
