// fleet/text_fit.cpp: widths, cuts, broken sentences and fitted tables.
#include "fleet/text_fit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fleet/console.h"

namespace fleet {

namespace {

constexpr std::string_view kEllipsis = "...";
constexpr std::size_t kGap = 2;
constexpr std::size_t kDefaultWidth = 80;

// A UTF-8 continuation byte (10xxxxxx) belongs to the character before it; widths here count one
// column per byte that is not one, so every character counts as one column.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte where the character after the first `columns` ones starts.
std::size_t bytes_of_columns(std::string_view text, std::size_t columns)
{
    // Each step takes a lead byte and its continuation bytes; asking for more columns than the
    // text has stops at its end. For "héllo" and 2 columns the result is 3: h, then the two bytes
    // of é.
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < columns; ++seen) {
        ++at;
        while (at < text.size() && continues_character(text[at]))
            ++at;
    }
    return at;
}

// The COLUMNS of the environment, or 0 when it is not a width.
std::size_t columns_variable()
{
    const char *text = std::getenv("COLUMNS");
    // Only a value starting with a digit from 1 to 9 is read, so "080", "-5" or " 80" give 0;
    // strtol must then take the whole text and land within 1..100000.
    if (text == nullptr || *text < '1' || *text > '9')
        return 0;
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && n > 0 && n <= 100000 ? static_cast<std::size_t>(n) : 0;
}

std::size_t total_width(const std::vector<std::size_t> &widths, const std::vector<bool> &shown)
{
    std::size_t total = 0, count = 0;
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (shown[i]) {
            total += widths[i];
            ++count;
        }
    // The shown widths plus kGap between each neighbouring pair: 10, 5 and 8 give 23 + 2*2 = 27;
    // no shown column gives 0.
    return count == 0 ? 0 : total + kGap * (count - 1);
}

// The column of the highest drop rank still shown; npos when none is left.
std::size_t next_to_drop(std::span<const TableColumn> columns, const std::vector<bool> &shown)
{
    std::size_t pick = std::string::npos;
    // Only a positive drop_rank makes a column droppable, so rank 0 columns are never picked; on
    // equal ranks the leftmost stays the pick.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (shown[i] && columns[i].drop_rank > 0 &&
            (pick == std::string::npos || columns[i].drop_rank > columns[pick].drop_rank))
            pick = i;
    return pick;
}

// Cuts the widest columns down to what `width` leaves, a column at a time
// to the next one's width, so the long texts give way before the short
// ones; none below its least.
void cut_widest(std::vector<std::size_t> &widths, const std::vector<std::size_t> &least,
                const std::vector<bool> &shown, std::size_t width)
{
    while (total_width(widths, shown) > width) {
        std::size_t widest = std::string::npos, next = 0;
        // The widest shown column still above its least is found, along with the widest of the
        // others (`next`); columns already at their least take no part.
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!shown[i] || widths[i] <= least[i])
                continue;
            if (widest == std::string::npos || widths[i] > widths[widest]) {
                if (widest != std::string::npos)
                    next = std::max(next, widths[widest]);
                widest = i;
            } else {
                next = std::max(next, widths[i]);
            }
        }
        if (widest == std::string::npos)
            return;
        std::size_t over = total_width(widths, shown) - width;
        // The widest column shrinks to the largest of its least, the runner-up's width and what
        // removes all the overflow. With widths 30 and 20 and 10 over, it becomes max(least, 20,
        // 20) = 20. A tie with the runner-up leaves floor equal to the width, so it drops by one
        // to keep the loop moving.
        std::size_t floor = std::max({least[widest], next, widths[widest] - over});
        widths[widest] = floor < widths[widest] ? floor : widths[widest] - 1;
    }
}

}  // namespace

std::size_t output_width(int fd)
{
    int terminal_columns = 0, rows = 0;
    std::size_t width = kDefaultWidth;
    // The terminal's own size wins, then COLUMNS, then 80; whatever is chosen is raised to
    // kNarrowestWidth.
    if (console_size(fd, terminal_columns, rows))
        width = static_cast<std::size_t>(terminal_columns);
    else if (std::size_t columns = columns_variable(); columns > 0)
        width = columns;
    return std::max(width, kNarrowestWidth);
}

std::size_t text_width(std::string_view text)
{
    std::size_t width = 0;
    for (char c : text)
        width += continues_character(c) ? 0 : 1;
    return width;
}

std::string cut_to(std::string_view text, std::size_t width)
{
    if (text_width(text) <= width)
        return std::string(text);
    // Widths of three or less get a bare cut with no ellipsis. Otherwise room is kept for "..."
    // and blanks before it are trimmed: "abc defg" cut to 7 keeps "abc " and gives "abc...".
    if (width <= kEllipsis.size())
        return std::string(text.substr(0, bytes_of_columns(text, width)));
    std::string out(text.substr(0, bytes_of_columns(text, width - kEllipsis.size())));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out + std::string(kEllipsis);
}

std::string pad_to(std::string_view text, std::size_t width)
{
    std::string out(text);
    std::size_t have = text_width(text);
    if (have < width)
        out.append(width - have, ' ');
    return out;
}

std::string fit_lines(std::string_view sentence, std::size_t width)
{
    const std::string indent = "  ";
    width = std::max(width, kNarrowestWidth);
    std::string out, line;
    // Ending a line trims its trailing blanks and starts the next one with a two-blank indent, so
    // every line after the first is indented.
    auto end_line = [&] {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
        line = indent;
    };
    std::size_t at = 0;
    while (at < sentence.size()) {
        std::size_t end = sentence.find(' ', at);
        if (end == std::string_view::npos)
            end = sentence.size();
        std::string_view word = sentence.substr(at, end - at);
        at = end + 1;
        // An empty word means two blanks in a row; the extra blank is kept only within a line and
        // only while it and one more column still fit.
        if (word.empty() && !line.empty() && line != indent && text_width(line) + 2 <= width) {
            line += ' ';  // a second blank between words, as the text has it
            continue;
        }
        if (word.empty())
            continue;
        bool fresh = line.empty() || line == indent;
        // A word moves to a new line when it and its separating blank would pass the width; on a
        // fresh line it is placed even if too long.
        std::size_t needed = text_width(line) + (fresh ? 0 : 1) + text_width(word);
        if (!fresh && needed > width)
            end_line();
        if (!line.empty() && line != indent)
            line += ' ';
        // A word longer than a whole line goes on in the lines after.
        while (text_width(line) + text_width(word) > width) {
            // The overlong word is cut at the columns left. A 30-column word at a 12-wide indented
            // line goes out 10 columns a line, three lines in all.
            std::size_t room = width - text_width(line);
            std::size_t cut = bytes_of_columns(word, room);
            line += word.substr(0, cut);
            word.remove_prefix(cut);
            end_line();
        }
        line += word;
    }
    if (!line.empty() && line != indent)
        end_line();
    return out;
}

std::string fit_table(std::span<const TableColumn> columns,
                      const std::vector<std::vector<std::string>> &rows, std::size_t width)
{
    std::vector<std::size_t> widths(columns.size()), least(columns.size());
    std::vector<bool> shown(columns.size(), true);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        widths[i] = text_width(columns[i].title);
        for (const auto &row : rows)
            if (i < row.size())
                widths[i] = std::max(widths[i], text_width(row[i]));
        // A column's least is at least its title's width (a column is never narrower than its
        // title), and never more than its widest cell.
        least[i] = std::min(widths[i], std::max(columns[i].least, text_width(columns[i].title)));
    }
    // A width of 0 means no limit: nothing is dropped or cut.
    if (width > 0) {
        // Columns are dropped by rank until the least widths fit. When only rank 0 columns remain
        // it stops, and the cut of each whole row below does the rest.
        while (total_width(least, shown) > width) {
            std::size_t drop = next_to_drop(columns, shown);
            if (drop == std::string::npos)
                break;
            shown[drop] = false;
        }
        cut_widest(widths, least, shown, width);
    }
    std::vector<std::vector<std::string>> lines;
    // The titles become the first row and are cut and padded like data.
    lines.emplace_back();
    for (const TableColumn &c : columns)
        lines.back().push_back(c.title);
    lines.insert(lines.end(), rows.begin(), rows.end());
    std::string out;
    for (const auto &row : lines) {
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!shown[i])
                continue;
            if (!line.empty())
                line += std::string(kGap, ' ');
            // A row shorter than the columns gets blank cells for the missing ones.
            line += pad_to(cut_to(i < row.size() ? row[i] : "", widths[i]), widths[i]);
        }
        // Trimming removes the last column's padding, so lines carry no trailing blanks.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        // Columns that cannot be cut further still never wrap the row.
        out += (width > 0 ? cut_to(line, width) : line) + "\n";
    }
    return out;
}

}  // namespace fleet
