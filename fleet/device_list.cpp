// fleet/device_list.cpp: reading the device list, every bad line
// reported with its line number.
#include "fleet/device_list.h"

#include <unordered_map>

#include "common/ascii.h"
#include "common/ipv4.h"
#include "common/visible_text.h"
#include "fleet/input_file.h"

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
// only where a field could start (the line's start, after a blank or a
// comma). Inside a field it is part of it: a spreadsheet does not quote a
// password like "pa#ss".
bool starts_comment(std::string_view line, std::size_t i)
{
    return line[i] == '#' && (i == 0 || is_blank(line[i - 1]) || line[i - 1] == ',');
}

// Splits at commas when the line has one outside quotes, else at blanks.
Fields split_fields(std::string_view line)
{
    Fields f;
    bool commas = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && starts_comment(line, i))
            break;
        else if (!quoted && line[i] == ',')
            commas = true;
    }
    auto comment = [&](std::size_t i) { return starts_comment(line, i); };
    std::size_t at = 0;
    bool expect_field = true;  // after a comma a field follows, even an empty one
    for (;;) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        if (at >= line.size() || comment(at)) {
            if (commas && expect_field && !f.items.empty())
                f.items.push_back("");
            return f;
        }
        std::string field;
        if (line[at] == '"') {
            if (!read_quoted(line, at, field)) {
                f.error = "a quoted field has no closing quote";
                return f;
            }
            if (commas) {
                while (at < line.size() && is_blank(line[at]))
                    ++at;
            }
            bool ends =
                at >= line.size() || comment(at) || (commas ? line[at] == ',' : is_blank(line[at]));
            if (!ends) {
                f.error = "text follows a quoted field's closing quote";
                return f;
            }
        } else if (line[at] == ',') {
            // An empty field between two commas.
        } else {
            while (at < line.size() && !comment(at) && line[at] != '"' &&
                   (commas ? line[at] != ',' : !is_blank(line[at])))
                field += line[at++];
            if (at < line.size() && line[at] == '"') {
                f.error = "a quote inside an unquoted field (quote the whole field)";
                return f;
            }
            while (!field.empty() && is_blank(field.back()))
                field.pop_back();
        }
        f.items.push_back(field);
        expect_field = false;
        if (commas && at < line.size() && line[at] == ',') {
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
        std::string quoted = "'";
        append_visible_text(quoted, address);
        return quoted + "' " + why;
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

DeviceList parse_device_list(std::string_view text, const std::string &name)
{
    DeviceList list;
    // The line of each address taken, so a repeat is found in one look.
    std::unordered_map<std::string, int> line_of;
    int line_number = 0;
    bool first_data_line = true;
    Columns columns;
    // A spreadsheet's "CSV UTF-8" starts with the byte-order mark.
    std::size_t at =
        text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kLineLimit) {
            list.problems.push_back(problem(name, line_number, "the line is too long"));
            continue;
        }
        if (line.find('\0') != std::string_view::npos) {
            list.problems.push_back(problem(name, line_number, "the line holds a NUL byte"));
            continue;
        }
        // A spreadsheet's row of empty cells is a blank line.
        std::size_t first = line.find_first_not_of(" \t,");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        Fields fields = split_fields(line);
        if (fields.error.empty() && fields.items.empty())
            continue;
        if (first_data_line) {
            first_data_line = false;
            std::string why;
            if (read_header(fields, columns, why))
                continue;
            if (!why.empty()) {
                list.problems.push_back(problem(name, line_number, why));
                continue;
            }
        }
        DeviceEntry entry;
        entry.line = line_number;
        std::string why = check_entry(fields, columns, entry);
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
