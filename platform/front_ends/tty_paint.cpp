// platform/front_ends/tty_paint.cpp: the terminal front end's layout, second half:
// the placed controls of a dialog or message box painted as spans of
// character cells in a frame with its title.
#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "common/ascii.h"
#include "common/visible_text.h"
#include "platform/front_ends/tty_layout.h"
#include "platform/front_ends/tty_paint.h"

namespace tty {

namespace {

// Joins pieces without `"literal" + std::string`, which GCC 12 at -O3
// warns about wrongly.
std::string joined(std::initializer_list<std::string_view> pieces)
{
    std::string out;
    for (std::string_view p : pieces)
        out.append(p);
    return out;
}

std::string fit(const std::string &text, int width, int align)
{
    if (width <= 0)
        return "";
    if (static_cast<int>(text.size()) >= width)
        return text.substr(0, static_cast<size_t>(width));
    int room = width - static_cast<int>(text.size());
    int before = align == 1 ? room / 2 : align == 2 ? room : 0;
    std::string out(static_cast<size_t>(before), ' ');
    out += text;
    out.append(static_cast<size_t>(room - before), ' ');
    return out;
}

class Painter {
public:
    Painter(Frame &frame) : f_(frame) {}
    void put(int row, int col, const std::string &text, Look look)
    {
        int client_cols = f_.cols - 2;
        if (row < 0 || row >= f_.rows - 2 || col >= client_cols || text.empty())
            return;
        std::string cut = text.substr(0, static_cast<size_t>(std::max(0, client_cols - col)));
        f_.spans.push_back(Span{f_.top + 1 + row, f_.left + 1 + col, cut, look});
    }
    // On the right frame, where a scroll bar would be.
    void edge(int row, const char *mark)
    {
        if (row >= 0 && row < f_.rows - 2)
            f_.spans.push_back(Span{f_.top + 1 + row, f_.left + f_.cols - 1, mark, Look::mark});
    }
    void cursor(int row, int col, bool visible)
    {
        f_.cursor_row = f_.top + 1 + row;
        f_.cursor_col = f_.left + 1 + std::min(col, f_.cols - 3);
        f_.cursor_visible = visible;
    }

private:
    Frame &f_;
};

// The focus shows in the characters too, not only in colour or reverse
// video, which a plain terminal or a copy of the screen as text loses: a
// focused control is framed by braces instead of brackets.
bool shows_focus(const ControlView &c, bool active) { return c.focused && active; }

// A push button as text: braces when it has the focus, and its label
// between angle brackets when Enter presses it, so both show without
// colours (a vt100, a copy of the screen as text).
std::string button_text(const std::string &label, int width, bool focus, bool enter)
{
    std::string inner = enter ? joined({"<", label, ">"}) : label;
    return joined({focus ? "{" : "[", fit(inner, width - 2, 1), focus ? "}" : "]"});
}

void paint_button(Painter &out, const Placed &p, bool active)
{
    bool focus = shows_focus(*p.c, active);
    out.put(p.row, p.col, button_text(button_label(p.c->text), p.cols, focus, p.c->is_default),
            focus ? Look::focused : Look::button);
    if (p.c->focused)
        out.cursor(p.row, p.col + 1, false);
}

void paint_field(Painter &out, const Placed &p, bool active)
{
    const ControlView &c = *p.c;
    bool editable = !(c.style & ES_READONLY) && c.enabled;
    // One line, made visible: the field may hold the device's text.
    std::string text =
        (c.style & ES_PASSWORD) ? std::string(c.text.size(), '*') : split_lines(c.text).front();
    int border = p.framed ? 1 : 0;
    int inner = std::max(0, p.cols - 2 * border - (p.kind == Kind::combo ? 2 : 0));
    // While typing, the end of a long text is what matters.
    std::string shown = editable && c.focused && static_cast<int>(text.size()) >= inner
                            ? text.substr(text.size() - static_cast<size_t>(std::max(0, inner - 1)))
                            : text;
    int align = p.kind != Kind::edit ? 0 : (c.style & ES_CENTER) ? 1 : (c.style & ES_RIGHT) ? 2 : 0;
    std::string body = fit(shown, inner, align);
    if (p.kind == Kind::combo)
        body += " v";
    Look look = editable || p.kind == Kind::combo ? Look::field : Look::plain;
    // The focus shows in braces around every field, and a list or a
    // read-only field takes the focus look too; a field that takes typing
    // keeps its own look, with the cursor in it.
    bool focus = shows_focus(c, active);
    if (focus && !editable)
        look = Look::focused;
    if (border) {
        out.put(p.row, p.col, focus ? "{" : "[", Look::plain);
        out.put(p.row, p.col + border + static_cast<int>(body.size()), focus ? "}" : "]",
                Look::plain);
    } else if (focus && p.col > 0) {
        out.put(p.row, p.col - 1, ">", Look::mark);
    }
    out.put(p.row, p.col + border, body, look);
    if (c.focused) {
        int at = std::min(static_cast<int>(shown.size()), std::max(0, inner - 1));
        out.cursor(p.row, p.col + border + (editable && align == 0 ? at : 0), editable);
    }
}

void paint_text(Painter &out, Frame &frame, const Placed &p, const ViewState &state, bool active)
{
    const ControlView &c = *p.c;
    int room = std::max(0, static_cast<int>(p.lines.size()) - p.rows);
    auto it = state.scroll.find(c.id);
    int first = std::clamp(it != state.scroll.end() ? it->second : 0, 0, room);
    if (p.kind == Kind::edit && room > 0)
        frame.scroll_room[c.id] = room;
    int align = p.kind == Kind::text    ? static_cast<int>(c.style & 0x03)
                : (c.style & ES_CENTER) ? 1
                : (c.style & ES_RIGHT)  ? 2
                                        : 0;
    // A read-only text that has the focus (Tab stops at it) shows it: a mark
    // before its first line, and its lines in the focus look.
    bool marked = shows_focus(c, active);
    for (int r = 0; r < p.rows && first + r < static_cast<int>(p.lines.size()); r++) {
        std::string line = p.lines[static_cast<size_t>(first + r)];
        out.put(p.row + r, p.col, align == 0 ? line : fit(line, p.cols, align),
                marked ? Look::focused : Look::plain);
    }
    if (marked && p.col > 0)
        out.put(p.row, p.col - 1, ">", Look::mark);
    // Marks on the frame tell that a text scrolls, and which way.
    if (first > 0)
        out.edge(p.row, "^");
    if (first < room)
        out.edge(p.row + p.rows - 1, "v");
    if (c.focused)
        out.cursor(p.row, p.col, false);
}

void paint_progress(Painter &out, const Placed &p)
{
    const ControlView &c = *p.c;
    int inner = std::max(0, p.cols - 2);
    int span = c.range_high - c.range_low;
    int done =
        span > 0 ? static_cast<int>(static_cast<long long>(c.position - c.range_low) * inner / span)
                 : 0;
    done = std::clamp(done, 0, inner);
    out.put(p.row, p.col, "[", Look::plain);
    out.put(p.row, p.col + 1, std::string(static_cast<size_t>(done), '#'), Look::bar);
    out.put(p.row, p.col + 1 + done, std::string(static_cast<size_t>(inner - done), '.'),
            Look::plain);
    out.put(p.row, p.col + 1 + inner, "]", Look::plain);
}

void paint_pick_list(Painter &out, const Placed &p, const ViewState &state, int client_rows)
{
    const std::vector<std::string> &items = p.c->items;
    int count = std::min(static_cast<int>(items.size()), kPickListRows);
    if (count == 0)
        return;
    int first = std::clamp(state.pick_entry - count + 1, 0, static_cast<int>(items.size()) - count);
    // Below the list when it fits, otherwise above it.
    int top = p.row + 1 + count <= client_rows ? p.row + 1 : std::max(0, p.row - count);
    for (int i = 0; i < count; i++) {
        int entry = first + i;
        out.put(top + i, p.col,
                joined({"|",
                        fit(split_lines(items[static_cast<size_t>(entry)]).front(), p.cols - 2, 0),
                        "|"}),
                entry == state.pick_entry ? Look::focused : Look::field);
    }
    out.cursor(top + state.pick_entry - first, p.col + 1, false);
}

Frame frame_around(int rows, int cols, int screen_rows, int screen_cols)
{
    Frame f;
    f.rows = rows;
    f.cols = cols;
    f.top = std::max(0, (screen_rows - rows) / 2);
    f.left = std::max(0, (screen_cols - cols) / 2);
    return f;
}

void add_title(Frame &f, const std::string &caption, bool active)
{
    f.spans.insert(f.spans.begin(),
                   Span{f.top, f.left, fit(joined({" ", visible_text(caption)}), f.cols, 0),
                        active ? Look::title : Look::title_inactive});
}

Frame lay_out_dialog(const WindowView &view, const ViewState &state, bool active, int rows,
                     int cols)
{
    Layout layout = arrange(view, rows, cols);
    // Never more rows than given: what is below them (the key bar) stays.
    layout.rows = std::min(layout.rows, std::max(1, rows - 2));
    Frame f = frame_around(layout.rows + 2, layout.cols + 2, rows, cols);
    Painter out(f);
    const Placed *pick = nullptr;
    for (const Placed &p : layout.controls) {
        switch (p.kind) {
        case Kind::button: paint_button(out, p, active); break;
        case Kind::combo:
            paint_field(out, p, active);
            if (state.pick_list == p.c->id)
                pick = &p;
            break;
        case Kind::ip: paint_field(out, p, active); break;
        case Kind::edit:
            if (p.multi_line)
                paint_text(out, f, p, state, active);
            else
                paint_field(out, p, active);
            break;
        case Kind::text: paint_text(out, f, p, state, active); break;
        case Kind::progress: paint_progress(out, p); break;
        case Kind::icon: out.put(p.row, p.col, "(*)", Look::mark); break;
        case Kind::other: break;
        }
    }
    if (pick != nullptr && active)
        paint_pick_list(out, *pick, state, layout.rows);
    add_title(f, view.caption, active && view.enabled);
    return f;
}

const char *box_mark(UINT style)
{
    switch (style & 0xF0) {
    case MB_ICONHAND: return "(X)";
    case MB_ICONQUESTION: return "(?)";
    case MB_ICONEXCLAMATION: return "(!)";
    case MB_ICONASTERISK: return "(i)";
    default: return nullptr;
    }
}

// The rows of a box, top to bottom: a blank, the text, a blank, the
// buttons, a blank. On a screen too low for them the blanks go first, the
// last one first; then the text scrolls, with marks on the frame.
struct BoxRows {
    int above = 1, text = 0, between = 1, below = 1;
    int total() const { return above + text + between + 1 + below; }
};

BoxRows box_rows(int text_lines, int client_rows)
{
    BoxRows r;
    r.text = text_lines;
    for (int *blank : {&r.below, &r.above, &r.between})
        if (r.total() > client_rows)
            *blank = 0;
    if (r.total() > client_rows)
        r.text = std::max(1, client_rows - (r.total() - r.text));
    return r;
}

Frame lay_out_box(const WindowView &view, const ViewState &state, bool active, int rows, int cols)
{
    const ControlView *text = nullptr;
    std::vector<const ControlView *> buttons;
    for (const ControlView &c : view.controls) {
        if (ascii_equal_ignoring_case(c.window_class, "Button"))
            buttons.push_back(&c);
        else
            text = &c;
    }
    const char *mark = box_mark(view.box_style);
    int indent = mark != nullptr ? 5 : 1;
    int width_limit = std::clamp(cols - 4 - indent - 2, 10, 64);
    std::vector<std::string> lines;
    for (const std::string &line : split_lines(text != nullptr ? text->text : ""))
        for (std::string &piece : wrap(line, width_limit))
            lines.push_back(std::move(piece));
    int button_width = 0;
    for (const ControlView *b : buttons)
        button_width += std::max(10, static_cast<int>(button_label(b->text).size()) + 4) + 2;
    int inner = std::max({longest(lines) + indent + 1, button_width + 2,
                          static_cast<int>(visible_text(view.caption).size()) + 2});
    int line_count = static_cast<int>(lines.size());
    BoxRows at = box_rows(line_count, std::max(1, rows - 2));
    Frame f = frame_around(std::min(at.total() + 2, rows), std::min(inner + 2, cols), rows, cols);
    Painter out(f);
    int text_id = text != nullptr ? text->id : 0;
    int room = line_count - at.text;
    auto it = state.scroll.find(text_id);
    int first = std::clamp(it != state.scroll.end() ? it->second : 0, 0, std::max(0, room));
    if (room > 0)
        f.scroll_room[text_id] = room;
    if (mark != nullptr)
        out.put(at.above, 1, mark, Look::mark);
    for (int i = 0; i < at.text && first + i < line_count; i++)
        out.put(at.above + i, indent, lines[static_cast<size_t>(first + i)], Look::plain);
    if (first > 0)
        out.edge(at.above, "^");
    if (first < room)
        out.edge(at.above + at.text - 1, "v");
    int row = at.above + at.text + at.between;
    int col = std::max(0, (inner - button_width + 2) / 2);
    for (size_t i = 0; i < buttons.size(); i++) {
        std::string label = button_label(buttons[i]->text);
        int w = std::max(10, static_cast<int>(label.size()) + 4);
        // The box's focus is its default: Enter presses the button that has it.
        bool focused = static_cast<int>(i) == state.box_button;
        out.put(row, col, button_text(label, w, focused && active, focused),
                focused && active ? Look::focused : Look::button);
        if (focused)
            out.cursor(row, col + 1, false);
        col += w + 2;
    }
    add_title(f, view.caption, active);
    return f;
}

}  // namespace

Frame lay_out(const WindowView &view, const ViewState &state, bool active, int rows, int cols)
{
    return view.message_box ? lay_out_box(view, state, active, rows, cols)
                            : lay_out_dialog(view, state, active, rows, cols);
}

}  // namespace tty
