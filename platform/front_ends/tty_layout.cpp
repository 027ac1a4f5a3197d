// platform/front_ends/tty_layout.cpp: the terminal front end's layout, first half:
// texts split and wrapped, and every control of a window placed in
// character cells, its text given the free cells it needs. The painting
// is in tty_paint.cpp.
#include "platform/front_ends/tty_layout.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/visible_text.h"

namespace tty {

std::string without_mnemonic(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size())
            i++;
        out += text[i];
    }
    return out;
}

std::string button_label(const std::string &text) { return visible_text(without_mnemonic(text)); }

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of("\r\n", start);
        // A text may come from the device: a control in it must reach the
        // terminal as an escape a person reads, never as itself.
        lines.push_back(visible_text(std::string_view(text).substr(start, end - start)));
        if (end == std::string::npos)
            return lines;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

std::vector<std::string> wrap(const std::string &line, int width)
{
    std::vector<std::string> out;
    if (width < 1)
        width = 1;
    size_t at = 0;
    const size_t w = static_cast<size_t>(width);
    while (line.size() - at > w) {
        size_t cut = line.rfind(' ', at + w);
        if (cut == std::string::npos || cut <= at)
            cut = at + w;  // one word longer than the line
        out.push_back(line.substr(at, cut - at));
        at = cut;
        while (at < line.size() && line[at] == ' ')
            at++;
    }
    out.push_back(line.substr(at));
    return out;
}

namespace {

constexpr int kUnitsPerColumn = 4;
constexpr double kUnitsPerRow = 8.0;
constexpr double kMostUnitsPerRow = 40.0;  // squeezing stops here
constexpr int kComboHeight = 14;           // a closed drop-down list, in dialog units

Kind kind_of(const ControlView &c)
{
    if (ascii_equal_ignoring_case(c.window_class, "Button"))
        return Kind::button;
    if (ascii_equal_ignoring_case(c.window_class, "Static"))
        return (c.style & 0x1F) == SS_ICON ? Kind::icon : Kind::text;
    if (ascii_equal_ignoring_case(c.window_class, "Edit"))
        return Kind::edit;
    if (ascii_equal_ignoring_case(c.window_class, "ComboBox"))
        return Kind::combo;
    if (ascii_equal_ignoring_case(c.window_class, "msctls_progress32"))
        return Kind::progress;
    if (ascii_equal_ignoring_case(c.window_class, "SysIPAddress32"))
        return Kind::ip;
    return Kind::other;
}

bool single_row(const Placed &p)
{
    switch (p.kind) {
    case Kind::button:
    case Kind::combo:
    case Kind::ip:
    case Kind::progress:
    case Kind::icon: return true;
    case Kind::edit: return !(p.c->style & ES_MULTILINE);
    default: return p.c->height <= 12;
    }
}

void place(Placed &p, double units_per_row)
{
    const ControlView &c = *p.c;
    p.col = (c.x + kUnitsPerColumn / 2) / kUnitsPerColumn;
    p.cols = std::max(1, c.width / kUnitsPerColumn);
    if (single_row(p)) {
        // The middle of a one-line control decides its row, so a label and
        // the field beside it meet on one row.
        int height = p.kind == Kind::combo ? kComboHeight : c.height;
        p.row = static_cast<int>((c.y + height / 2.0) / units_per_row);
        p.rows = 1;
    } else {
        p.row = static_cast<int>(c.y / units_per_row + 0.5);
        p.rows = std::max(1, static_cast<int>(c.height / units_per_row + 0.5));
    }
}

bool covers(const Placed &p, int row, int col)
{
    return row >= p.row && row < p.row + p.rows && col >= p.col && col < p.col + p.cols;
}

bool cell_free(const std::vector<Placed> &all, size_t self, int row, int col)
{
    for (size_t i = 0; i < all.size(); i++)
        if (i != self && covers(all[i], row, col))
            return false;
    return true;
}

bool column_free(const std::vector<Placed> &all, size_t self, int col)
{
    for (int r = all[self].row; r < all[self].row + all[self].rows; r++)
        if (!cell_free(all, self, r, col))
            return false;
    return true;
}

bool row_free(const std::vector<Placed> &all, size_t self, int row)
{
    for (int c = all[self].col; c < all[self].col + all[self].cols; c++)
        if (!cell_free(all, self, row, c))
            return false;
    return true;
}

// How far right the control can reach (exclusive), keeping a blank column
// before a neighbour.
int free_right(const std::vector<Placed> &all, size_t self, int max_cols)
{
    int end = all[self].col + all[self].cols;
    while (end < max_cols && column_free(all, self, end))
        end++;
    return end < max_cols && end > all[self].col + all[self].cols ? end - 1 : end;
}

int free_left(const std::vector<Placed> &all, size_t self)
{
    int start = all[self].col;
    while (start > 0 && column_free(all, self, start - 1))
        start--;
    return start > 0 && start < all[self].col ? start + 1 : start;
}

std::vector<std::string> lines_of(const Placed &p, int width)
{
    std::vector<std::string> out;
    for (const std::string &line : split_lines(p.c->text)) {
        std::string shown =
            p.kind == Kind::text && !(p.c->style & SS_NOPREFIX) ? without_mnemonic(line) : line;
        if (!p.wraps) {
            out.push_back(shown);
            continue;
        }
        for (std::string &piece : wrap(shown, width))
            out.push_back(std::move(piece));
    }
    return out;
}

// Gives a text the room it needs from the free cells around it.
void fit_text(std::vector<Placed> &all, size_t i, int max_cols, int max_rows)
{
    Placed &p = all[i];
    int border = p.framed ? 2 : 0;
    p.lines = lines_of(p, p.cols - border);
    if (!p.wraps) {
        int need = longest(p.lines) + border;
        if (need > p.cols)
            p.cols = std::min(need, free_right(all, i, max_cols) - p.col);
        if (need > p.cols && p.kind == Kind::text) {
            int start = std::max(free_left(all, i), p.col + p.cols - need);
            p.cols += p.col - start;
            p.col = start;
        }
        return;
    }
    // A label of one row first spreads sideways, as it would stay on one
    // line in the narrower font; a text of several rows first takes the
    // free rows below it. Then either grows wider.
    if (p.rows == 1 && p.kind == Kind::text && p.lines.size() > 1) {
        int need = longest(split_lines(without_mnemonic(p.c->text)));
        int end = std::min(p.col + need, free_right(all, i, max_cols));
        int start = std::max(free_left(all, i), end - need);
        p.col = std::min(p.col, start);
        p.cols = std::max(p.cols, end - p.col);
        p.lines = lines_of(p, p.cols - border);
    }
    auto grow_down = [&] {
        while (static_cast<int>(p.lines.size()) > p.rows && p.row + p.rows < max_rows &&
               p.kind == Kind::text && row_free(all, i, p.row + p.rows))
            p.rows++;
    };
    grow_down();
    int right = free_right(all, i, max_cols);
    while (static_cast<int>(p.lines.size()) > p.rows && p.col + p.cols < right) {
        p.cols++;
        p.lines = lines_of(p, p.cols - border);
        grow_down();
    }
}

}  // namespace

int longest(const std::vector<std::string> &lines)
{
    size_t n = 0;
    for (const std::string &l : lines)
        n = std::max(n, l.size());
    return static_cast<int>(n);
}

Layout arrange(const WindowView &view, int screen_rows, int screen_cols)
{
    const int max_rows = std::max(1, screen_rows - 2), max_cols = std::max(1, screen_cols - 2);
    const int dialog_width = (view.rect.right - view.rect.left - 6) * 4 / 6;     // 6 px: two frames
    const int dialog_height = (view.rect.bottom - view.rect.top - 25) * 8 / 13;  // and the caption
    Layout out;
    for (double units_per_row = kUnitsPerRow;; units_per_row += 0.5) {
        out = Layout{};
        for (const ControlView &c : view.controls) {
            if (!c.visible)
                continue;
            Placed p;
            p.c = &c;
            p.kind = kind_of(c);
            p.multi_line =
                p.kind == Kind::text || (p.kind == Kind::edit && (c.style & ES_MULTILINE));
            p.wraps = p.kind == Kind::text || (p.multi_line && !(c.style & ES_AUTOHSCROLL));
            p.framed = p.kind == Kind::combo || p.kind == Kind::ip || p.kind == Kind::progress ||
                       (p.kind == Kind::edit && (c.style & WS_BORDER));
            place(p, units_per_row);
            out.controls.push_back(std::move(p));
        }
        int template_rows = std::max(1, static_cast<int>(dialog_height / units_per_row + 0.5));
        int bound = std::min(template_rows, max_rows);
        for (size_t i = 0; i < out.controls.size(); i++) {
            Kind k = out.controls[i].kind;
            if (k == Kind::text || k == Kind::edit)
                fit_text(out.controls, i, max_cols, bound);
        }
        // The caption is shown whole.
        int bottom = 0, right = std::max((dialog_width + 2) / kUnitsPerColumn,
                                         static_cast<int>(visible_text(view.caption).size()) + 2);
        for (const Placed &p : out.controls) {
            bottom = std::max(bottom, p.row + p.rows);
            right = std::max(right, p.col + p.cols + 1);
        }
        out.cols = std::min(right, max_cols);
        out.rows = template_rows;
        if (out.rows <= max_rows)
            return out;
        if (bottom + 1 <= max_rows || units_per_row >= kMostUnitsPerRow) {
            // Empty rows at the bottom go first; then the rows are squeezed.
            out.rows = bottom + 1;
            return out;
        }
    }
}

}  // namespace tty
