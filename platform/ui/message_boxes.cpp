// platform/ui/message_boxes.cpp: MessageBoxA: a box of a text and a set of
// buttons, modal on the calling thread, with the keys and the disabling of
// other windows that Windows gives it.
#include "platform/ui/message_boxes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/front_end.h"
#include "platform/ui/messages.h"
#include "platform/ui/window_table.h"

namespace windows {

namespace {

constexpr int kMessageTextId = 0xFFFF;  // the text of a message box, as on Windows

struct ButtonSet {
    UINT type;
    int ids[3];
    const char *texts[3];
};

constexpr ButtonSet kButtonSets[] = {
    {MB_OK, {IDOK, 0, 0}, {"OK", nullptr, nullptr}},
    {MB_OKCANCEL, {IDOK, IDCANCEL, 0}, {"OK", "Cancel", nullptr}},
    {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, {"&Abort", "&Retry", "&Ignore"}},
    {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, {"&Yes", "&No", "Cancel"}},
    {MB_YESNO, {IDYES, IDNO, 0}, {"&Yes", "&No", nullptr}},
    {MB_RETRYCANCEL, {IDRETRY, IDCANCEL, 0}, {"&Retry", "Cancel", nullptr}},
};

const ButtonSet &buttons_for(UINT style)
{
    for (const ButtonSet &set : kButtonSets)
        if (set.type == (style & MB_TYPEMASK))
            return set;
    return kButtonSets[0];
}

// Escape closes a box with a Cancel button, and a box whose only button
// is OK; other boxes ignore it, as on Windows.
int escape_button(const Window *box)
{
    for (int id : box->box.buttons)
        if (id == IDCANCEL)
            return IDCANCEL;
    return box->box.buttons.size() == 1 && box->box.buttons[0] == IDOK ? IDOK : 0;
}

// Needs core().lock.
uintptr_t build_message_box(HWND owner, const std::string &text, const std::string &caption,
                            UINT style, std::vector<uintptr_t> &disabled)
{
    Window *b = new_top_level(Kind::message_box, owner, caption);
    b->box.style = style;
    b->visible = true;
    const ButtonSet &set = buttons_for(style);
    new_control(b, kMessageTextId, "Static", text, WS_CHILD | WS_VISIBLE);
    for (int i = 0; i < 3 && set.ids[i] != 0; i++) {
        b->box.buttons.push_back(set.ids[i]);
        new_control(b, set.ids[i], "Button", set.texts[i], WS_CHILD | WS_VISIBLE);
    }
    b->focus = b->children[1];
    int width =
        std::clamp(static_cast<int>(std::max(text.size(), caption.size())) * 6 + 40, 160, 900);
    int height = 120;
    b->rect = {(kScreenWidth - width) / 2, (kScreenHeight - height) / 2, (kScreenWidth + width) / 2,
               (kScreenHeight + height) / 2};

    // A task-modal box disables every top-level window of its thread; any
    // other box disables its owner.
    for (auto &[n, w] : core().windows) {
        bool top = w->kind != Kind::control && n != b->handle;
        bool hit = (style & MB_TASKMODAL) ? (top && w->owner_thread == b->owner_thread)
                                          : (n == number(owner));
        if (hit && w->enabled) {
            w->enabled = false;
            disabled.push_back(n);
        }
    }
    raise_window(b->handle);
    return b->handle;
}

// The box's own keyboard: Enter presses the focused button, Escape as
// escape_button says.
bool box_key(uintptr_t box, const MSG &m, int &pressed)
{
    if (m.message != WM_KEYDOWN || number(m.hwnd) != box)
        return false;
    std::lock_guard<std::mutex> guard(core().lock);
    Window *b = find(box);
    if (m.wParam == VK_RETURN) {
        Window *focus = find(b->focus);
        pressed = focus != nullptr ? focus->control.id : b->box.buttons.front();
    } else if (m.wParam == VK_ESCAPE) {
        pressed = escape_button(b);
    }
    return true;
}

}  // namespace

}  // namespace windows

// The entry points below are written over the window layer's own names.
using namespace windows;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    std::string body = text != nullptr ? text : "";
    std::string title = caption != nullptr ? caption : "Error";
    std::vector<uintptr_t> disabled;
    uintptr_t box;
    FrontEnd *fe;
    {
        std::lock_guard<std::mutex> guard(core().lock);
        box = build_message_box(owner, body, title, style, disabled);
        fe = core().front_end;
    }
    if (fe != nullptr)
        fe->message_box(handle_of(box), style, title, body);
    report_changed();

    // The box's own modal loop: it runs the thread's other messages too,
    // as Windows' does, until a button is pressed.
    int pressed = 0;
    while (pressed == 0) {
        MSG m = take_message();
        if (number(m.hwnd) == box) {
            if (m.message == kPressButton)
                pressed = static_cast<int>(m.wParam);
            else
                box_key(box, m, pressed);
            continue;
        }
        DispatchMessageA(&m);
    }
    {
        std::lock_guard<std::mutex> guard(core().lock);
        for (uintptr_t n : disabled)
            if (Window *w = find(n))
                w->enabled = true;
        remove_window(find(box));
    }
    report_closed(box);
    report_changed();
    return pressed;
}
