// fleet/text_fit.h: nuv-fleet's output made to fit the width of the
// terminal it is read on: the width itself, texts cut with an ellipsis,
// sentences broken at blanks, and tables that drop their least useful
// columns first and cut their longest texts, so that no row ever wraps.
//
// The texts are visible ones (common/visible_text.h): printable ASCII and
// well-formed UTF-8, each character one column wide.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// Narrower than this, nothing is laid out any more: the columns of a table
// would be cut to nothing.
constexpr std::size_t kNarrowestWidth = 20;

// The width of the output on `fd`: the terminal's, else the COLUMNS of the
// environment, else 80; never below kNarrowestWidth.
std::size_t output_width(int fd);

// How many columns `text` takes.
std::size_t text_width(std::string_view text);

// `text` in at most `width` columns: cut, and "..." at its end, when it is
// longer.
std::string cut_to(std::string_view text, std::size_t width);

// `text` with blanks after it up to `width` columns.
std::string pad_to(std::string_view text, std::size_t width);

// A sentence in lines of at most `width` columns, each ending in '\n':
// broken at blanks, each line after the first indented by two; a word too
// long for a line is broken where the line ends.
std::string fit_lines(std::string_view sentence, std::size_t width);

struct TableColumn {
    const char *title;
    // Dropped when the table does not fit: the highest first; 0 never.
    int drop_rank = 0;
    // Cut no shorter than this (a narrower column stays as it is).
    std::size_t least = 8;
};

// The rows under a header line of the titles, in aligned columns two
// blanks apart, in at most `width` columns (0: as wide as they are). Where
// they do not fit, columns are dropped by their rank while even their
// narrowest would not fit, then the widest columns are cut to what is left.
std::string fit_table(std::span<const TableColumn> columns,
                      const std::vector<std::vector<std::string>> &rows, std::size_t width);

}  // namespace fleet
