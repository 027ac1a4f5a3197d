// fleet/console.h: the terminal (Linux) or console (Windows) that the live
// view is written to, per system: whether the view can be redrawn in place
// there, its size, and the writing of a text to it whole.
#pragma once

#include <string_view>

namespace fleet {

// Whether the view can be redrawn in place on `fd`: a terminal, or a
// Windows console that takes the terminal's escapes (Windows 10 and
// later). Anything else gets plain progress lines.
bool redraws_in_place(int fd);

// The width and height of the terminal at `fd`; false when it does not say.
bool console_size(int fd, int &columns, int &rows);

// Writes all of `text` (UTF-8) to `fd`; false when it takes no more (the
// reader has gone). A Windows console gets it as the characters it spells.
bool write_text(int fd, std::string_view text);

// Puts back what redraws_in_place changed on the console, at the end.
void restore_console();

}  // namespace fleet
