// fleet/device_list.cpp: reading the device list, every bad line
// reported with its line number.
#include "fleet/device_list.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "common/ascii.h"
#include "common/ipv4.h"
#include "common/visible_text.h"
#include "fleet/input_file.h"
#include "fleet/utf16_text.h"

namespace fleet {

namespace {

// The fields of one line, comment and blanks taken off.
struct Fields {
    std::vector<std::string> items;
    std::string error;
};

// What a header line says of the columns: which holds the address and
// which the password. A list without one is address and password.
struct Columns {
    bool header = false;
    std::size_t address = 0;
    std::size_t password = 1;
    char separator = 0;  // ';' or a tab when the header was split at it
};

constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted field from the quote at `at`; `at` ends past the closing quote.
bool read_quoted(std::string_view line, std::size_t &at, std::string &out)
{
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] != '"') {
            out += line[i];
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '"') {
            out += '"';
            ++i;
            continue;
        }
        at = i + 1;
        return true;
    }
    return false;
}

// Whether the '#' at `i` (outside quotes) starts a comment: as in a shell,
// only where a field could start (the line's start, after a blank or the
// separator). Inside a field it is part of it: a spreadsheet does not quote
// a password like "pa#ss".
bool starts_comment(std::string_view line, std::size_t i, char separator)
{
    return line[i] == '#' && (i == 0 || is_blank(line[i - 1]) || line[i - 1] == separator);
}

// What a line's cells are split at: the separator of the header when it
// named the columns with ';' or a tab, else a comma when the line has one
// outside quotes, else blanks (kBlanks).
constexpr char kBlanks = ' ';

char separator_of(std::string_view line, char header_separator)
{
    if (header_separator != 0)
        return header_separator;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && starts_comment(line, i, ','))
            return kBlanks;
        else if (!quoted && line[i] == ',')
            return ',';
    }
    return kBlanks;
}

// Splits a line at `separator` (',', ';', a tab, or kBlanks: runs of
// blanks). Blanks around a field are not part of it (a tab is, where it
// separates).
Fields split_fields(std::string_view line, char separator)
{
    Fields f;
    bool at_blanks = separator == kBlanks;
    auto separates = [&](char c) { return at_blanks ? is_blank(c) : c == separator; };
    auto pads = [&](char c) { return c == ' ' || (c == '\t' && separator != '\t'); };
    auto comment = [&](std::size_t i) { return starts_comment(line, i, separator); };
    std::size_t at = 0;
    bool expect_field = true;  // after a separator a field follows, even an empty one
    for (;;) {
        while (at < line.size() && pads(line[at]))
            ++at;
        if (at >= line.size() || comment(at)) {
            if (!at_blanks && expect_field && !f.items.empty())
                f.items.push_back("");
            return f;
        }
        std::string field;
        if (line[at] == '"') {
            if (!read_quoted(line, at, field)) {
                f.error = "a quoted field has no closing quote";
                return f;
            }
            while (!at_blanks && at < line.size() && pads(line[at]))
                ++at;
            if (at < line.size() && !comment(at) && !separates(line[at])) {
                f.error = "text follows a quoted field's closing quote";
                return f;
            }
        } else if (!at_blanks && line[at] == separator) {
            // An empty field between two separators.
        } else {
            while (at < line.size() && !comment(at) && line[at] != '"' && !separates(line[at]))
                field += line[at++];
            if (at < line.size() && line[at] == '"') {
                f.error = "a quote inside an unquoted field (quote the whole field)";
                return f;
            }
            while (!field.empty() && pads(field.back()))
                field.pop_back();
        }
        f.items.push_back(field);
        expect_field = false;
        if (!at_blanks && at < line.size() && line[at] == separator) {
            ++at;
            expect_field = true;
        }
    }
}

bool has_control_byte(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A problem goes to the terminal: the file's name and what it quotes of
// the line are shown, never sent as they are.
std::string problem(const std::string &name, int line, const std::string &why)
{
    return visible_text(name) + ":" + std::to_string(line) + ": " + why;
}

// Whether a line's fields name the columns: one of them is "address".
// False with `why` empty for a line of data; false with `why` for a header
// that cannot be taken.
bool read_header(const Fields &f, Columns &columns, std::string &why)
{
    if (!f.error.empty())
        return false;
    Columns found;
    found.password = kNoColumn;
    found.address = kNoColumn;
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        for (auto [name, column] :
             {std::pair{"address", &found.address}, std::pair{"password", &found.password}}) {
            if (!ascii_equal_ignoring_case(f.items[i], name))
                continue;
            if (*column != kNoColumn) {
                why = std::string("the header names the column '") + name + "' twice";
                return false;
            }
            *column = i;
        }
    }
    if (found.address == kNoColumn)
        return false;
    found.header = true;
    columns = found;
    return true;
}

// Whether the first line of data names the columns, split at ';', at tabs
// (as a spreadsheet saves "CSV" in many European locales, and "text"), or
// as any line is; the separator that found "address" holds for the file.
bool find_header(std::string_view line, Columns &columns, std::string &why)
{
    for (char separator : {';', '\t'}) {
        if (line.find(separator) == std::string_view::npos)
            continue;
        if (read_header(split_fields(line, separator), columns, why)) {
            columns.separator = separator;
            return true;
        }
        if (!why.empty())
            return false;
    }
    return read_header(split_fields(line, separator_of(line, 0)), columns, why);
}

// The length of the UTF-8 character at `at` as its lead byte gives it (1
// for a byte that leads none), within the text.
std::size_t character_length(std::string_view text, std::size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, text.size() - at);
}

// An address field as a problem shows it: what an address is written with
// (digits, dots, blanks) and what shows nothing or moves the cursor (as
// visible_text writes it out: a zero-width space is why an address that
// looks right is refused), up to the first other character; the rest as
// "***". A letter or a sign there means a password may be in it (a line
// split at the wrong place, columns swapped), and a message goes to a
// terminal and into logs.
std::string shown_address(const std::string &field)
{
    std::string_view text(field);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = character_length(text, at);
        std::string_view c = text.substr(at, length);
        bool address_like = length == 1 && (std::isdigit(static_cast<unsigned char>(c[0])) ||
                                            c[0] == '.' || c[0] == ' ');
        if (!address_like && !has_hidden_characters(c))
            break;
        at += length;
    }
    std::string shown = visible_text(text.substr(0, at));
    return at == text.size() ? shown : shown + "***";
}

// The address and the password of a line, by the columns.
std::string take_columns(const Fields &f, const Columns &columns, std::string &address,
                         const std::string *&password)
{
    if (!columns.header && f.items.size() > 2)
        return "too many fields: " + std::to_string(f.items.size()) +
               " (an address and a password at most)";
    if (columns.address >= f.items.size() || f.items[columns.address].empty())
        return "no address in the column 'address' (column " + std::to_string(columns.address + 1) +
               ")";
    address = f.items[columns.address];
    password = columns.password < f.items.size() ? &f.items[columns.password] : nullptr;
    return "";
}

// Checks one line's fields; an empty result means the entry is good.
std::string check_entry(const Fields &f, const Columns &columns, DeviceEntry &entry)
{
    if (!f.error.empty())
        return f.error;
    std::string address;
    const std::string *given = nullptr;
    std::string why = take_columns(f, columns, address, given);
    if (!why.empty())
        return why;
    if (!is_device_address(address, why)) {
        // Built step by step: GCC 12 takes "'" + a temporary for an
        // overlapping copy (-Wrestrict).
        std::string shown = "'";
        shown += shown_address(address);
        bool masked = shown.find("***") != std::string::npos;
        shown += "' " + why;
        if (!columns.header && address.find_first_of(";\t") != std::string::npos)
            shown +=
                "; a list with ';' or tabs between its cells names them in a header line "
                "(Address;Password)";
        else if (masked)
            shown += "; *** stands for the rest, which may be a password";
        return shown;
    }
    entry.address = address;
    if (given != nullptr) {
        const std::string &password = *given;
        if (password.size() > kPasswordLimit)
            return "the password is longer than " + std::to_string(kPasswordLimit) +
                   " characters, which the program cannot take";
        if (has_control_byte(password))
            return "the password holds a control character";
        entry.has_password = !password.empty();
        entry.password = password;
    }
    return "";
}

}  // namespace

bool is_device_address(std::string_view text, std::string &why)
{
    uint32_t address = 0;
    if (!parse_ipv4(text, address)) {
        why = "is not an IPv4 address (four numbers 0-255 with dots, no leading zeros)";
        return false;
    }
    uint32_t first = address >> 24;
    if (first == 0) {
        why = "is not a device address (0.x.x.x names this host)";
        return false;
    }
    if (first >= 224) {
        why = "is not a device address (multicast or reserved)";
        return false;
    }
    return true;
}

namespace {

// Where the line that starts at `at` ends, and where the next starts: at
// CR LF, LF, or a lone CR (as old Mac editors end lines).
std::size_t line_end(std::string_view text, std::size_t at, std::size_t &next)
{
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
        next = text.size();
        return text.size();
    }
    next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    return end;
}

// The number of the line that holds the byte at `offset`.
int line_of_offset(std::string_view text, std::size_t offset)
{
    int line = 1;
    for (std::size_t at = 0, next = 0; line_end(text, at, next) < offset && next < text.size();
         at = next)
        ++line;
    return line;
}

constexpr const char *kSaveAsUtf8 =
    "; save it as UTF-8 (in a spreadsheet: \"CSV UTF-8\"; in Notepad: the encoding \"UTF-8\")";

// The file's text as UTF-8: a UTF-16 file (with its byte-order mark)
// converted; one problem, in `why`, for what is no text.
bool text_of_list(std::string_view bytes, const std::string &name, std::string &converted,
                  std::string_view &text, std::string &why)
{
    Utf16Kind kind = utf16_kind(bytes);
    text = bytes;
    if (kind != Utf16Kind::none) {
        std::size_t bad_at = 0;
        if (!utf16_to_utf8(bytes, kind, converted, bad_at)) {
            why = visible_text(name) + ": UTF-16 (\"Unicode\") that breaks off at byte " +
                  std::to_string(bad_at) + kSaveAsUtf8;
            return false;
        }
        text = converted;
    }
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        why = problem(name, line_of_offset(text, nul),
                      std::string("the file holds a NUL byte: it is no text, or UTF-16 without its "
                                  "byte-order mark") +
                          kSaveAsUtf8);
        return false;
    }
    return true;
}

}  // namespace

DeviceList parse_device_list(std::string_view bytes, const std::string &name)
{
    DeviceList list;
    std::string converted, why;
    std::string_view text;
    if (!text_of_list(bytes, name, converted, text, why)) {
        list.problems.push_back(why);
        return list;
    }
    // The line of each address taken, so a repeat is found in one look.
    std::unordered_map<std::string, int> line_of;
    int line_number = 0;
    bool first_data_line = true;
    Columns columns;
    // A spreadsheet's "CSV UTF-8" starts with the byte-order mark.
    std::size_t at =
        text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    while (at < text.size()) {
        std::size_t next = 0;
        std::size_t end = line_end(text, at, next);
        std::string_view line = text.substr(at, end - at);
        at = next;
        ++line_number;
        if (line.size() > kLineLimit) {
            list.problems.push_back(problem(name, line_number, "the line is too long"));
            continue;
        }
        // A spreadsheet's row of empty cells is a blank line.
        std::size_t first = line.find_first_not_of(" \t,;");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        if (first_data_line) {
            first_data_line = false;
            std::string header_why;
            if (find_header(line, columns, header_why))
                continue;
            if (!header_why.empty()) {
                list.problems.push_back(problem(name, line_number, header_why));
                continue;
            }
        }
        Fields fields = split_fields(line, separator_of(line, columns.separator));
        if (fields.error.empty() && fields.items.empty())
            continue;
        DeviceEntry entry;
        entry.line = line_number;
        why = check_entry(fields, columns, entry);
        if (why.empty()) {
            auto [earlier, added] = line_of.emplace(entry.address, line_number);
            if (!added)
                why = entry.address + " is already on line " + std::to_string(earlier->second);
        }
        if (!why.empty()) {
            list.problems.push_back(problem(name, line_number, why));
            continue;
        }
        list.devices.push_back(entry);
    }
    if (list.problems.empty() && list.devices.empty())
        list.problems.push_back(visible_text(name) + ": no devices in the list");
    return list;
}

namespace {

DeviceList one_problem(const std::string &text)
{
    DeviceList list;
    list.problems.push_back(text);
    return list;
}

}  // namespace

DeviceList read_device_list(const std::string &path)
{
    std::string name = path == "-" ? "standard input" : path;
    InputFile in = read_input_file(path, kListLimit);
    std::string why;
    switch (in.kind) {
    case InputKind::text: return parse_device_list(in.text, name);
    case InputKind::missing:
    case InputKind::failed: why = "cannot be read: " + in.error; break;
    case InputKind::folder: why = "is a folder, not a list of devices"; break;
    case InputKind::not_regular:
        why =
            "is not a regular file (a device, a FIFO or a socket); give a file, or - for "
            "standard input";
        break;
    case InputKind::too_long: why = "is longer than 1 MiB, which is no list of devices"; break;
    }
    return one_problem(visible_text(name) + ": " + why);
}

}  // namespace fleet
