// platform/front_ends/tty_keys.cpp: the terminal front end's keys, those of a Windows
// dialog: Tab and Shift-Tab, Enter, Escape, Space, a drop-down list's
// keys and pick list, typing into a field, scrolling a long text, and a
// message box's buttons.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/ascii.h"
#include "platform/front_ends/tty_front_end.h"
#include "platform/front_ends/tty_layout.h"

namespace tty {

namespace {

// The id of the first focused control, or 0 when none has the focus; settle_focus compares it with
// moving_from_, which is also 0 when a move began with no focus.
int focused_id(const WindowView &view)
{
    for (const ControlView &c : view.controls)
        if (c.focused)
            return c.id;
    return 0;
}

// The button whose mnemonic ("&Yes": Y) is the letter `ch`, either case;
// 0 when none has it.
int mnemonic_button(const WindowView &view, int ch)
{
    // Space, control characters, Delete and curses key codes (all above 0x7F) are never mnemonics,
    // so they cannot press a button here.
    if (ch <= 0x20 || ch >= 0x7F)
        return 0;
    for (const ControlView &c : view.controls) {
        if (c.window_class != "Button")
            continue;
        // Only the first '&' counts: "&&" is a literal ampersand, and a trailing '&' has no letter
        // after it. For "&No", at is 0 and text[1] is 'N', so 'n' and 'N' both match.
        std::size_t at = c.text.find('&');
        if (at != std::string::npos && at + 1 < c.text.size() && c.text[at + 1] != '&' &&
            ascii_lower(c.text[at + 1]) == ascii_lower(static_cast<char>(ch)))
            return c.id;
    }
    return 0;
}

bool opens_list(int ch)
{
    if (ch == KEY_F(4) || ch == ' ')
        return true;
    // Keys with no KEY_ constant are recognised by the name curses gives them.
    const char *name = keyname(ch);
    return name != nullptr && std::strcmp(name, "kDN3") == 0;  // Alt-Down
}

bool is_push_button(const ControlView &c)
{
    // The low four bits of a button's style hold its kind; only push and default push buttons are
    // offered Space.
    DWORD kind = c.style & 0x0F;
    return ascii_equal_ignoring_case(c.window_class, "Button") &&
           (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON);
}

const ControlView *control_by_id(const WindowView &view, int id)
{
    // Hidden controls are skipped, so a hidden Cancel or OK gets no key in the bar.
    for (const ControlView &c : view.controls)
        if (c.id == id && c.visible)
            return &c;
    return nullptr;
}

// A message box's keys, as box_key below and the box's own loop take them.
std::vector<std::string> box_bar(const WindowView &view, const ViewState &state, bool scrolls)
{
    // The buttons in the order the view lists them; state.box_button indexes this order, as
    // box_key does.
    std::vector<const ControlView *> buttons;
    for (const ControlView &c : view.controls)
        if (ascii_equal_ignoring_case(c.window_class, "Button"))
            buttons.push_back(&c);
    if (buttons.empty())
        return {};
    std::vector<std::string> bar;
    if (buttons.size() > 1)
        bar.push_back("Tab/Left/Right: move");
    // Clamped so that a stale index still names a real button: box_button 3 with two buttons shows
    // the second button's label.
    size_t at =
        static_cast<size_t>(std::clamp(state.box_button, 0, static_cast<int>(buttons.size()) - 1));
    bar.push_back("Enter/Space: " + button_label(buttons[at]->text));
    // Escape takes Cancel, or OK when that is the only button.
    const ControlView *escape = control_by_id(view, IDCANCEL);
    // A box whose only button is OK lets Escape take it.
    if (escape == nullptr && buttons.size() == 1 && buttons[0]->id == IDOK)
        escape = buttons[0];
    if (escape != nullptr)
        bar.push_back("Esc: " + button_label(escape->text));
    if (scrolls)
        bar.push_back("Up/Down/PgUp/PgDn: scroll");
    return bar;
}

}  // namespace

std::string fit_key_bar(const std::vector<std::string> &items, int width)
{
    // Wide gaps read best; narrower ones keep every key on the line.
    for (const char *gap : {"   ", "  ", " "}) {
        std::string bar;
        for (const std::string &item : items)
            bar += (bar.empty() ? " " : gap) + item;
        if (static_cast<int>(bar.size()) <= width || gap[1] == '\0')
            return bar.substr(0, static_cast<size_t>(std::max(0, width)));
    }
    return "";
}

std::vector<std::string> TtyFrontEnd::key_bar(const WindowView &view, const ViewState &state,
                                              bool scrolls)
{
    // A message box has its own keys, which box_key handles.
    if (view.message_box)
        return box_bar(view, state, scrolls);
    const ControlView *focus = nullptr, *enter = nullptr;
    int stops = 0;
    for (const ControlView &c : view.controls) {
        if (c.focused)
            focus = &c;
        if (c.is_default)
            enter = &c;
        // Tab is offered only when there is another visible, enabled tab stop to move to.
        if ((c.style & WS_TABSTOP) && c.visible && c.enabled)
            stops++;
    }
    std::string kind = focus != nullptr ? focus->window_class : "";
    for (char &c : kind)
        c = ascii_lower(c);
    // An open pick list takes these keys before anything else (see list_key), so the bar shows
    // only them. kind is "combobox" only when focus is set.
    if (kind == "combobox" && state.pick_list == focus->id)
        return {"Up/Down: choose", "Enter: take", "Esc: close list"};
    std::vector<std::string> bar;
    if (stops > 1)
        bar.push_back("Tab/Shift-Tab: move");
    // A multi-line field that wants Enter keeps it, so the bar offers no Enter for a button.
    bool wants_return = kind == "edit" && (focus->style & ES_WANTRETURN);
    // Enter presses the focused push button or the default one, else OK.
    if (enter == nullptr)
        enter = control_by_id(view, IDOK);
    if (!wants_return && enter != nullptr && enter->enabled)
        bar.push_back("Enter: " + button_label(enter->text));
    if (focus != nullptr && is_push_button(*focus))
        bar.push_back("Space: press");
    // Escape is Cancel: offered where the screen has a Cancel to press.
    const ControlView *cancel = control_by_id(view, IDCANCEL);
    if (cancel != nullptr && cancel->enabled)
        bar.push_back("Esc: " + button_label(cancel->text));
    if (kind == "combobox") {
        bar.push_back("Up/Down: change");
        bar.push_back("F4: open list");
    } else if (scrolls) {
        bar.push_back("Up/Down/PgUp/PgDn: scroll");
    }
    return bar;
}

void TtyFrontEnd::move_focus(HWND window, const ControlView *from, InputKey key)
{
    forget_typing();
    // An empty answer means the key was taken. The window and the control that had the focus are
    // remembered so the next key first waits in settle_focus. The typing is forgotten first, so
    // the next field starts from its own text.
    if (input_key(window, key).empty()) {
        moving_window_ = window;
        moving_from_ = from != nullptr ? from->id : 0;
    }
}

void TtyFrontEnd::settle_focus()
{
    if (moving_window_ == nullptr)
        return;
    // Polls every 2 ms for at most 300 ms until the focus leaves moving_from_ or the window can no
    // longer be viewed. It clears the move either way, so one slow move cannot hold up later keys.
    constexpr int kSettleMs = 300;  // the owning thread pumps far more often
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    WindowView view;
    while (view_window(moving_window_, view) && focused_id(view) == moving_from_ &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    moving_window_ = nullptr;
}

void TtyFrontEnd::scroll_text(HWND window, int id, int by)
{
    auto f = frames_.find(window);
    int room = 0;
    // The room comes from the frame as last drawn; a control without scroll room gets 0, so every
    // scroll of it is refused.
    if (f != frames_.end() && f->second.scroll_room.count(id))
        room = f->second.scroll_room.at(id);
    int &first = states_[window].scroll[id];
    // With room 5 and first at 4, PgDn by 3 clamps 7 to 5 and moves; a second PgDn leaves 5 as it
    // is and beeps.
    int next = std::clamp(first + by, 0, room);
    if (next == first)
        refuse();
    first = next;
}

void TtyFrontEnd::type_key(HWND window, const ControlView &field, int ch)
{
    std::string text;
    {
        std::lock_guard<std::mutex> guard(typing_lock_);
        // Typing builds on what was sent only for the same dialog and field; otherwise it starts
        // from the text the field shows. If the field shows "19" and '2' and '3' come before the
        // owning thread pumps, the texts sent are "192" and then "1923", not "193".
        if (typing_.dialog != window || typing_.id != field.id)
            typing_ = Typing{window, field.id, field.text};
        text = typing_.text;
    }
    // 8 is Ctrl-H, which some terminals send for Backspace.
    if (ch == KEY_BACKSPACE || ch == kDelete || ch == 8) {
        if (text.empty())
            return refuse();
        text.pop_back();
    } else if (ch == kCtrlU) {
        text.clear();
    } else {
        text += static_cast<char>(ch);
    }
    // typing_ is stored only after the field accepts the text, so after a refused character the
    // next key builds on the last accepted text.
    if (!input_type(window, field.id, text).empty())
        return refuse();  // a character the field does not take
    std::lock_guard<std::mutex> guard(typing_lock_);
    typing_ = Typing{window, field.id, text};
}

// Keys of an open pick list; true when the key was the list's.
bool TtyFrontEnd::list_key(HWND window, const ControlView &list, int ch)
{
    tty::ViewState &state = states_[window];
    int count = static_cast<int>(list.items.size());
    switch (ch) {
    case KEY_UP: state.pick_entry = std::max(0, state.pick_entry - 1); return true;
    // With no items, Down sets the entry to -1; the range check below then selects nothing.
    case KEY_DOWN: state.pick_entry = std::min(count - 1, state.pick_entry + 1); return true;
    case '\r':
    case '\n':
    case KEY_ENTER:
    case ' ':
        if (state.pick_entry >= 0 && state.pick_entry < count)
            input_select(window, list.id, state.pick_entry);
        state.pick_list = 0;
        return true;
    case kEscape:
    case KEY_F(4): state.pick_list = 0; return true;
    default:
        state.pick_list = 0;
        // Returning false lets dialog_key handle the key: Tab, for instance, closes the list and
        // then moves the focus.
        return false;  // any other key closes the list and does its own work
    }
}

void TtyFrontEnd::dialog_key(HWND window, const WindowView &view, int ch)
{
    const ControlView *focus = nullptr;
    for (const ControlView &c : view.controls)
        if (c.focused)
            focus = &c;
    std::string kind = focus != nullptr ? focus->window_class : "";
    for (char &c : kind)
        c = ascii_lower(c);
    bool list = kind == "combobox";
    // A field takes typing: a writable edit or an IP address control. A read-only multi-line edit
    // is text that only scrolls.
    bool field = (kind == "edit" && !(focus->style & ES_READONLY)) || kind == "sysipaddress32";
    bool text = kind == "edit" && (focus->style & ES_MULTILINE) && (focus->style & ES_READONLY);
    tty::ViewState &state = states_[window];
    if (list && state.pick_list == focus->id && list_key(window, *focus, ch))
        return;
    switch (ch) {
    case '\t': move_focus(window, focus, InputKey::tab); return;
    case KEY_BTAB: move_focus(window, focus, InputKey::shift_tab); return;
    case '\r':
    case '\n':
    case KEY_ENTER: input_key(window, InputKey::enter); return;
    case kEscape: input_key(window, InputKey::escape); return;
    default: break;
    }
    if (list && opens_list(ch)) {
        state.pick_list = focus->id;
        // A selection of -1 (nothing chosen) opens the list at its first entry.
        state.pick_entry = std::max(0, focus->selection);
        return;
    }
    if (list && (ch == KEY_UP || ch == KEY_DOWN)) {
        input_key(window, ch == KEY_UP ? InputKey::up : InputKey::down);
        return;
    }
    if (text && (ch == KEY_UP || ch == KEY_DOWN || ch == KEY_PPAGE || ch == KEY_NPAGE)) {
        // A height of 80 gives 9 lines per PgUp or PgDn; any height under 24 gives 1.
        int page = std::max(1, focus->height / 8 - 1);
        scroll_text(window, focus->id,
                    ch == KEY_UP      ? -1
                    : ch == KEY_DOWN  ? 1
                    : ch == KEY_PPAGE ? -page
                                      : page);
        return;
    }
    // Printable ASCII adds a character, the three Backspace codes remove one, and Ctrl-U clears
    // the field.
    if (field && ((ch >= 0x20 && ch < 0x7F) || ch == KEY_BACKSPACE || ch == kDelete || ch == 8 ||
                  ch == kCtrlU))
        return type_key(window, *focus, ch);
    // Space is passed on only when a button has the focus; otherwise it falls through to the beep.
    if (ch == ' ' && kind == "button") {
        input_key(window, InputKey::space);
        return;
    }
    refuse();
}

// A box's text that is longer than the screen scrolls (the box's
// buttons keep Tab and the arrows beside them).
void TtyFrontEnd::scroll_box(HWND window, const WindowView &view, int ch)
{
    // The last control that is not a button holds the box's text; if there is none, id stays 0 and
    // the lookup below refuses the key.
    int id = 0;
    for (const ControlView &c : view.controls)
        if (!ascii_equal_ignoring_case(c.window_class, "Button"))
            id = c.id;
    auto f = frames_.find(window);
    if (f == frames_.end() || f->second.scroll_room.count(id) == 0)
        return refuse();
    // On a 30-line terminal a page is 22 lines; it is never less than 1.
    int page = std::max(1, LINES - 8);
    scroll_text(window, id,
                ch == KEY_UP      ? -1
                : ch == KEY_DOWN  ? 1
                : ch == KEY_PPAGE ? -page
                                  : page);
}

void TtyFrontEnd::box_key(HWND window, const WindowView &view, int ch)
{
    std::vector<int> buttons;
    for (const ControlView &c : view.controls)
        if (c.window_class == "Button")
            buttons.push_back(c.id);
    if (buttons.empty())
        return;
    // The selected button lives in states_ for each window and is clamped, because a box may have
    // fewer buttons than the index assumes. With three buttons, Tab at 2 wraps to 0 and Left at 0
    // wraps to 2.
    int &at = states_[window].box_button;
    int count = static_cast<int>(buttons.size());
    at = std::clamp(at, 0, count - 1);
    switch (ch) {
    case '\t':
    case KEY_RIGHT: at = (at + 1) % count; return;
    case KEY_BTAB:
    case KEY_LEFT: at = (at + count - 1) % count; return;
    case '\r':
    case '\n':
    case KEY_ENTER:
    // Presses the selected button by its id, whatever the box's own focus is.
    case ' ': input_press(window, buttons[static_cast<size_t>(at)]); return;
    case kEscape: input_key(window, InputKey::escape); return;
    case KEY_UP:
    case KEY_DOWN:
    case KEY_PPAGE:
    case KEY_NPAGE: return scroll_box(window, view, ch);
    }
    // A button's underlined letter presses it, as in a Windows message box.
    if (int id = mnemonic_button(view, ch))
        input_press(window, id);
    else
        refuse();
}

void TtyFrontEnd::key(int ch)
{
    // Settling first means a key typed right after Tab sees the focus where the Tab put it.
    settle_focus();
    HWND window = active_window();
    WindowView view;
    // With no enabled visible window, the key is dropped without a beep.
    if (window == nullptr || !view_window(window, view))
        return;
    if (view.message_box)
        box_key(window, view, ch);
    else
        dialog_key(window, view, ch);
}

}  // namespace tty
