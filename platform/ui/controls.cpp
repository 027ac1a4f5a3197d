// platform/ui/controls.cpp: the built-in control classes: a table of
// {class, procedure}, one small procedure per class over what every
// control does alike, behaving as the Win32 controls do where the system
// relies on it.
#include "platform/ui/controls.h"

#include <algorithm>
#include <cstring>

namespace windows {

namespace {

using ControlProc = LRESULT (*)(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &out);

Notice notice(const Window *c, WORD code)
{
    return Notice{c->parent, c->control.id, code, c->handle};
}

// What every control does alike: its text and the edit selection. A combo
// box's own messages get CB_ERR from any other control, as on Windows.
LRESULT common_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SETTEXT:
        c->text = lparam != 0 ? reinterpret_cast<const char *>(lparam) : "";
        c->control.select_from = c->control.select_to = 0;
        return TRUE;
    case WM_GETTEXT: return copy_text(c->text, wparam, lparam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(c->text.size());
    case EM_SETSEL: {
        long from = static_cast<long>(static_cast<int>(wparam));
        long to = static_cast<long>(static_cast<int>(lparam));
        if (from < 0) {
            c->control.select_from = c->control.select_to = c->text.size();
        } else {
            c->control.select_from = static_cast<size_t>(from);
            c->control.select_to = to < 0 ? c->text.size() : static_cast<size_t>(to);
        }
        return 0;
    }
    case CB_ADDSTRING:
    case CB_GETCOUNT:
    case CB_GETCURSEL:
    case CB_SETCURSEL: return CB_ERR;
    default: return 0;
    }
}

LRESULT plain_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &)
{
    return common_message(c, message, wparam, lparam);
}

// A click, or Space while it has the focus.
LRESULT button_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &out)
{
    switch (message) {
    case BM_CLICK:
        if (c->enabled)
            out = notice(c, BN_CLICKED);
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_SPACE && c->enabled)
            out = notice(c, BN_CLICKED);
        return 0;
    default: return common_message(c, message, wparam, lparam);
    }
}

// A character typed into an edit or address control: replaces the
// selection, as on Windows.
bool type_char(Window *c, unsigned char ch)
{
    if (c->style & ES_READONLY)
        return false;
    size_t from = std::min(c->control.select_from, c->text.size());
    size_t to = std::min(std::max(c->control.select_to, from), c->text.size());
    if (ch == VK_BACK) {
        if (from == to && from > 0)
            from--;
        c->text.erase(from, to - from);
    } else {
        if (!accepts_char(c, ch))
            return false;
        std::string insert =
            ch == '\r' ? std::string("\r\n") : std::string(1, static_cast<char>(ch));
        // Erase, then insert: GCC 12 at -O3 takes replace() here for an
        // overlapping copy (a false -Wrestrict).
        c->text.erase(from, to - from);
        c->text.insert(from, insert);
        from += insert.size();
    }
    c->control.select_from = c->control.select_to = from;
    return true;
}

// Edit boxes and the IP address control, whose typing accepts_char limits.
LRESULT edit_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &out)
{
    if (message != WM_CHAR)
        return common_message(c, message, wparam, lparam);
    if (type_char(c, static_cast<unsigned char>(wparam)))
        out = notice(c, EN_CHANGE);
    return 0;
}

// The drop-down list: its text is the selected entry.
LRESULT combo_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &out)
{
    ControlState &list = c->control;
    switch (message) {
    case WM_GETTEXT:
        return copy_text(list.selection >= 0 ? list.items[list.selection] : "", wparam, lparam);
    case WM_KEYDOWN:
        if ((wparam == VK_UP || wparam == VK_DOWN) && !list.items.empty()) {
            int last = static_cast<int>(list.items.size()) - 1;
            int next = list.selection + (wparam == VK_DOWN ? 1 : -1);
            next = std::clamp(next, 0, last);
            if (next != list.selection) {
                list.selection = next;
                out = notice(c, CBN_SELCHANGE);
            }
        }
        return 0;
    case kPickEntry:
        if (wparam < list.items.size()) {
            list.selection = static_cast<int>(wparam);
            out = notice(c, CBN_SELCHANGE);
        }
        return 0;
    case CB_ADDSTRING: {
        std::string item = lparam != 0 ? reinterpret_cast<const char *>(lparam) : "";
        auto at = list.items.end();
        if (c->style & CBS_SORT)
            at = std::upper_bound(list.items.begin(), list.items.end(), item);
        at = list.items.insert(at, item);
        return at - list.items.begin();
    }
    case CB_GETCOUNT: return static_cast<LRESULT>(list.items.size());
    case CB_GETCURSEL: return list.selection;
    case CB_SETCURSEL:
        // An index out of range removes the selection, as on Windows.
        if (wparam < list.items.size()) {
            list.selection = static_cast<int>(wparam);
            return list.selection;
        }
        list.selection = -1;
        return CB_ERR;
    default: return common_message(c, message, wparam, lparam);
    }
}

// A new range for a progress bar; the previous one, as PBM_SETRANGE answers.
// What the bar showed until now is kept for the front end.
LRESULT set_range(ControlState &bar, int low, int high)
{
    LRESULT old = MAKELONG(bar.range_low, bar.range_high);
    bar.before_low = bar.range_low;
    bar.before_high = bar.range_high;
    bar.before_position = bar.position;
    bar.range_low = low;
    bar.range_high = high;
    bar.position = std::clamp(bar.position, bar.range_low, std::max(bar.range_low, bar.range_high));
    return old;
}

// Windows keeps the position within the range.
LRESULT progress_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &)
{
    ControlState &bar = c->control;
    switch (message) {
    case PBM_SETRANGE: return set_range(bar, LOWORD(lparam), HIWORD(lparam));
    case PBM_SETRANGE32: return set_range(bar, static_cast<int>(wparam), static_cast<int>(lparam));
    case PBM_SETPOS: {
        int old = bar.position;
        bar.position = std::clamp(static_cast<int>(wparam), bar.range_low,
                                  std::max(bar.range_low, bar.range_high));
        return old;
    }
    case PBM_GETPOS: return bar.position;
    default: return common_message(c, message, wparam, lparam);
    }
}

struct ControlClass {
    const char *name;  // as the templates spell it
    ControlType type;
    ControlProc proc;
};

constexpr ControlClass control_classes[] = {
    {"Button", ControlType::button, button_message},
    {"Static", ControlType::static_text, plain_message},
    {"Edit", ControlType::edit, edit_message},
    {"ComboBox", ControlType::combo, combo_message},
    {"msctls_progress32", ControlType::progress, progress_message},
    {"SysIPAddress32", ControlType::ip_address, edit_message},
};

}  // namespace

ControlType control_type_of(const std::string &window_class)
{
    for (const ControlClass &c : control_classes)
        if (window_class == c.name)
            return c.type;
    return ControlType::other;
}

LRESULT control_message(Window *c, UINT message, WPARAM wparam, LPARAM lparam, Notice &out)
{
    for (const ControlClass &k : control_classes)
        if (k.type == c->control.type)
            return k.proc(c, message, wparam, lparam, out);
    return plain_message(c, message, wparam, lparam, out);
}

bool accepts_char(const Window *c, unsigned char ch)
{
    if (c->control.type == ControlType::ip_address)
        return (ch >= '0' && ch <= '9') || ch == '.' || ch == '*';
    if ((c->style & ES_NUMBER) && !(ch >= '0' && ch <= '9'))
        return false;
    if (ch == '\r' || ch == '\n')
        return (c->style & ES_MULTILINE) && (c->style & ES_WANTRETURN);
    return ch >= 0x20 || ch == '\t';
}

LRESULT copy_text(const std::string &text, WPARAM capacity, LPARAM buffer)
{
    char *out = reinterpret_cast<char *>(buffer);
    if (out == nullptr || capacity == 0)
        return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<LRESULT>(n);
}

Window *new_control(Window *parent, int id, const std::string &window_class,
                    const std::string &text, DWORD style)
{
    auto made = std::make_unique<Window>();
    Window *c = made.get();
    c->handle = new_handle();
    c->kind = Kind::control;
    c->control.type = control_type_of(window_class);
    c->owner_thread = parent->owner_thread;
    c->queue = parent->queue;
    c->parent = parent->handle;
    c->window_class = window_class;
    c->text = text;
    c->style = style;
    c->visible = (style & WS_VISIBLE) != 0;
    c->enabled = !(style & WS_DISABLED);
    c->control.id = id;
    parent->children.push_back(c->handle);
    core().windows[c->handle] = std::move(made);
    return c;
}

}  // namespace windows
