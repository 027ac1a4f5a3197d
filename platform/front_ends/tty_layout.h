// platform/front_ends/tty_layout.h: where the terminal front end puts each
// control of a window, in client cells: what the placing and the painting
// halves of the layout (tty_layout.cpp, tty_paint.cpp) share, and the
// texts split, wrapped and stripped of their mnemonics.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/front_end_interface.h"

namespace tty {

enum class Kind { button, text, icon, edit, combo, progress, ip, other };

constexpr int kPickListRows = 8;  // an open drop-down list shows this many entries

// A control in client cells, with the lines of its text.
struct Placed {
    const ControlView *c = nullptr;
    Kind kind = Kind::other;
    int row = 0, col = 0, rows = 1, cols = 1;
    bool multi_line = false;  // a text of several lines (static, multi-line edit)
    bool wraps = false;
    bool framed = false;  // drawn between brackets
    std::vector<std::string> lines;
};

struct Layout {
    std::vector<Placed> controls;
    int rows = 0, cols = 0;  // client cells
};

// Places the visible controls of `view` for a screen of `screen_rows` by
// `screen_cols` cells, squeezing rows when the dialog is taller.
Layout arrange(const WindowView &view, int screen_rows, int screen_cols);

// The length of the longest of `lines`.
int longest(const std::vector<std::string> &lines);

// Strips the '&' that marks a keyboard mnemonic ("&&" stays one '&').
std::string without_mnemonic(const std::string &text);

// A button's label as shown: without its mnemonic, made visible.
std::string button_label(const std::string &text);

// Splits at CR LF (and lone CR or LF); each line made visible
// (common/visible_text.h), so it is safe to draw.
std::vector<std::string> split_lines(const std::string &text);

// Breaks `line` at blanks into lines of at most `width` characters (a word
// longer than that is cut).
std::vector<std::string> wrap(const std::string &line, int width);

}  // namespace tty
