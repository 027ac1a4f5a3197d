// tools/fleet/report.cpp: the report writers, one table of columns for
// JSON, CSV and the terminal.
#include "tools/fleet/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

#include "common/ascii.h"
#include "common/write_all.h"

namespace fleet {

namespace {

// One value of a report: a text, a number, or nothing known.
struct Value {
    // A null value prints as null in JSON and as an empty field in CSV, so a missing value differs
    // from an empty text only in JSON.
    enum class Kind { null, text, number } kind = Kind::null;
    std::string text;
    double number = 0;
};

Value text(const std::string &t)
{
    Value v;
    v.kind = Value::Kind::text;
    v.text = t;
    return v;
}

// Unknown texts become null rather than ""; for example, the five confirm-screen columns stay null
// until have_info is set.
Value text_if(bool known, const std::string &t) { return known ? text(t) : Value{}; }

Value number(double n)
{
    Value v;
    v.kind = Value::Kind::number;
    v.number = n;
    return v;
}

Value v_line(const DeviceRecord &r) { return number(r.entry.line); }
Value v_address(const DeviceRecord &r) { return text(r.entry.address); }
Value v_pc_address(const DeviceRecord &r) { return text_if(!r.pc_address.empty(), r.pc_address); }
Value v_product(const DeviceRecord &r) { return text_if(r.have_info, r.product_name); }
Value v_serial(const DeviceRecord &r) { return text_if(r.have_info, r.serial_number); }
Value v_mac(const DeviceRecord &r) { return text_if(r.have_info, r.mac_address); }
Value v_software(const DeviceRecord &r) { return text_if(r.have_info, r.software_version); }
Value v_hardware(const DeviceRecord &r) { return text_if(r.have_info, r.hardware_version); }
Value v_after(const DeviceRecord &r) { return text_if(r.have_version_after, r.version_after); }
Value v_outcome(const DeviceRecord &r) { return text(outcome_name(r.outcome)); }
Value v_caption(const DeviceRecord &r)
{
    return text_if(!r.failure_caption.empty(), r.failure_caption);
}
Value v_failure(const DeviceRecord &r) { return text_if(!r.failure_text.empty(), r.failure_text); }
Value v_reason(const DeviceRecord &r) { return text_if(!r.reason.empty(), r.reason); }
// A device never started has no last stage; any other shows last_active, the stage it was in
// before the end.
Value v_last_stage(const DeviceRecord &r)
{
    return text_if(r.outcome != Outcome::not_started, stage_name(r.last_active));
}
// When the device's program started, in seconds from the start of the run.
Value v_started(const DeviceRecord &r)
{
    // Null both for a device never started and for one whose started_at is still the -1 it began
    // with.
    return r.outcome == Outcome::not_started || r.started_at < 0 ? Value{} : number(r.started_at);
}
Value v_seconds(const DeviceRecord &r)
{
    return r.outcome == Outcome::not_started ? Value{} : number(r.seconds);
}

// A report column: its header name and the function that reads its value from a record. JSON and
// CSV both walk the same array, so a column's name and place are set in one spot.
struct Column {
    const char *name;
    Value (*value)(const DeviceRecord &);
};

// Upgrade reports name the software version version_before and also carry version_after and
// last_stage.
constexpr Column kUpgradeColumns[] = {
    {"line", v_line},
    {"address", v_address},
    {"product_name", v_product},
    {"serial_number", v_serial},
    {"mac_address", v_mac},
    {"hardware_version", v_hardware},
    {"version_before", v_software},
    {"version_after", v_after},
    {"outcome", v_outcome},
    {"failure_caption", v_caption},
    {"failure_text", v_failure},
    {"reason", v_reason},
    {"last_stage", v_last_stage},
    {"started", v_started},
    {"seconds", v_seconds},
    // Added after the others, so that a reader that counts columns still
    // finds each where it was.
    {"pc_address", v_pc_address},
};

// Inventory reports keep the name software_version and have neither version_after nor last_stage.
constexpr Column kInventoryColumns[] = {
    {"line", v_line},
    {"address", v_address},
    {"product_name", v_product},
    {"serial_number", v_serial},
    {"mac_address", v_mac},
    {"software_version", v_software},
    {"hardware_version", v_hardware},
    {"outcome", v_outcome},
    {"failure_caption", v_caption},
    {"failure_text", v_failure},
    {"reason", v_reason},
    {"started", v_started},
    {"seconds", v_seconds},
    // Added after the others, so that a reader that counts columns still
    // finds each where it was.
    {"pc_address", v_pc_address},
};

// A pointer and a count with begin and end, so a range for can walk either array that columns_of
// returns.
struct Columns {
    const Column *first;
    std::size_t count;
    const Column *begin() const { return first; }
    const Column *end() const { return first + count; }
};

Columns columns_of(Mode mode)
{
    // Any mode other than upgrade gets the inventory columns.
    if (mode == Mode::upgrade)
        return {kUpgradeColumns, std::size(kUpgradeColumns)};
    return {kInventoryColumns, std::size(kInventoryColumns)};
}

std::string number_text(double n)
{
    char out[32];
    if (n == static_cast<double>(static_cast<long>(n)))
        std::snprintf(out, sizeof out, "%ld", static_cast<long>(n));
    else
        std::snprintf(out, sizeof out, "%.3f", n);
    return out;
}

std::string json_value(const Value &v)
{
    switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::text: return json_string(v.text);
    case Value::Kind::number: return number_text(v.number);
    }
    // Reached only for a kind outside the enum.
    return "null";
}

std::string csv_value(const Value &v)
{
    switch (v.kind) {
    case Value::Kind::null: return "";
    case Value::Kind::text: return csv_field(v.text);
    case Value::Kind::number: return number_text(v.number);
    }
    return "";
}

// Case is ignored and the path must be longer than the suffix, so "R.CSV" is CSV but a path of
// just ".csv" is not.
bool has_suffix(const std::string &path, const char *suffix)
{
    std::size_t n = std::strlen(suffix);
    return path.size() > n &&
           ascii_equal_ignoring_case(std::string_view(path).substr(path.size() - n), suffix);
}

// The first line of a text, for a table cell.
std::string first_line(const std::string &t)
{
    // Cut at the first CR or LF, so "A\r\nB" gives "A".
    std::size_t end = t.find_first_of("\r\n");
    return end == std::string::npos ? t : t.substr(0, end);
}

// What the table shows in its last column: the failure, or the version.
std::string result_detail(const DeviceRecord &r)
{
    // Reason first, then the failure's first line in parentheses: reason "time limit" with failure
    // "No answer\nRetry" gives "time limit (No answer)". With only one of them, that one stands
    // alone; with neither, the detail is empty.
    std::string detail = first_line(r.failure_text);
    if (!r.reason.empty())
        detail = detail.empty() ? r.reason : r.reason + " (" + detail + ")";
    return detail;
}

std::string pad(const std::string &t, std::size_t width)
{
    // Never cuts: a text as wide as width or wider comes back unchanged.
    return t.size() >= width ? t : t + std::string(width - t.size(), ' ');
}

std::string table_of(const std::vector<std::vector<std::string>> &rows)
{
    // Each column is as wide as its widest cell over all rows, the header included; rows may have
    // different counts of cells.
    std::vector<std::size_t> widths;
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? pad(row[i], widths[i]) + "  " : row[i];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

// A device's text for a table cell; "-" when it is not known, "" shown as "".
std::string cell(bool known, const std::string &t) { return known ? terminal_text(t) : "-"; }

std::string seconds_cell(const DeviceRecord &r)
{
    // A device never started shows "-"; any other shows its seconds with one decimal, such as
    // "12.3 s".
    if (r.outcome == Outcome::not_started)
        return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.1f s", r.seconds);
    return t;
}

}  // namespace

// Only .json and .csv, in any case, are known; anything else is none, which write_report refuses.
ReportFormat report_format(const std::string &path)
{
    if (has_suffix(path, ".json"))
        return ReportFormat::json;
    if (has_suffix(path, ".csv"))
        return ReportFormat::csv;
    return ReportFormat::none;
}

std::string json_string(std::string_view t)
{
    std::string out = "\"";
    for (char c : t) {
        unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20 || b >= 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", b);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

static bool reads_as_formula(std::string_view t)
{
    // A field counts as a formula when its first character is =, +, -, @, tab or CR.
    return !t.empty() && std::string_view("=+-@\t\r").find(t[0]) != std::string_view::npos;
}

std::string csv_field(std::string_view t)
{
    // A formula is always quoted and gets an apostrophe inside the quotes, so =1+1 is written as
    // "'=1+1". Other fields are quoted only when they hold a comma, quote, CR or LF, and each
    // quote inside is doubled.
    bool formula = reads_as_formula(t);
    if (!formula && t.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(t);
    std::string out = formula ? "\"'" : "\"";
    for (char c : t) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string terminal_text(std::string_view t)
{
    std::string out;
    for (char c : t) {
        unsigned char b = static_cast<unsigned char>(c);
        // Control bytes and DEL become \x and two upper-case hex digits, so they are shown rather
        // than acted on by the terminal; bytes from 0x80 up pass through.
        if (b < 0x20 || b == 0x7f) {
            out += "\\x";
            out += hex_digit_upper(b >> 4);
            out += hex_digit_upper(b);
        } else {
            out += c;
        }
    }
    return out;
}

std::string json_report(const std::vector<DeviceRecord> &records, Mode mode)
{
    // One object per line inside the array. No records gives "[]\n"; otherwise the closing bracket
    // goes on its own line.
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        out += i == 0 ? "\n  {" : ",\n  {";
        bool first = true;
        for (const Column &c : columns_of(mode)) {
            out += first ? "" : ", ";
            first = false;
            out += json_string(c.name) + ": " + json_value(c.value(records[i]));
        }
        out += "}";
    }
    return out + (records.empty() ? "]\n" : "\n]\n");
}

std::string csv_report(const std::vector<DeviceRecord> &records, Mode mode)
{
    // Header names are written without csv_field. Every line, the header included, ends in CRLF,
    // and an empty record list still writes the header.
    std::string out;
    bool first = true;
    for (const Column &c : columns_of(mode)) {
        out += first ? "" : ",";
        first = false;
        out += c.name;
    }
    out += "\r\n";
    for (const DeviceRecord &r : records) {
        first = true;
        for (const Column &c : columns_of(mode)) {
            out += first ? "" : ",";
            first = false;
            out += csv_value(c.value(r));
        }
        out += "\r\n";
    }
    return out;
}

bool write_report(const std::string &path, const std::vector<DeviceRecord> &records, Mode mode,
                  std::string &why)
{
    ReportFormat format = report_format(path);
    if (format == ReportFormat::none) {
        why = path + ": the report's name must end in .json or .csv";
        return false;
    }
    std::string data =
        format == ReportFormat::json ? json_report(records, mode) : csv_report(records, mode);
    // The report goes to the path plus .part and is then renamed over the path, so the path holds
    // either the previous report or the complete new one.
    std::string temporary = path + ".part";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = temporary + ": " + std::strerror(errno);
        return false;
    }
    bool written = write_all(fd, data);
    // errno is kept before close, which may change it. A close failure counts only when the write
    // succeeded, so the first error is the one reported.
    int write_error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        write_error = errno;
    }
    if (!written) {
        why = temporary + ": " + std::strerror(write_error);
        // Every failure after the open removes the temporary file.
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string results_table(const std::vector<DeviceRecord> &records, Mode mode)
{
    std::vector<std::vector<std::string>> rows;
    // Inventory shows every confirm-screen text; unknown ones show "-".
    if (mode == Mode::inventory) {
        rows.push_back({"ADDRESS", "PRODUCT", "SERIAL", "MAC", "SOFTWARE", "HARDWARE", "RESULT"});
        for (const DeviceRecord &r : records) {
            // A device that was read shows "read", others show their outcome's name; either gets
            // ": " and the detail when there is a reason or failure text.
            std::string result = r.outcome == Outcome::read ? std::string("read")
                                                            : std::string(outcome_name(r.outcome));
            std::string detail = result_detail(r);
            if (!detail.empty())
                result += ": " + detail;
            rows.push_back({r.entry.address, cell(r.have_info, r.product_name),
                            cell(r.have_info, r.serial_number), cell(r.have_info, r.mac_address),
                            cell(r.have_info, r.software_version),
                            cell(r.have_info, r.hardware_version), terminal_text(result)});
        }
        return table_of(rows);
    }
    // The upgrade table shows the PC address, the versions before and after, and the time taken,
    // instead of serial, MAC and hardware.
    rows.push_back({"ADDRESS", "PC ADDRESS", "PRODUCT", "BEFORE", "AFTER", "TIME", "RESULT"});
    for (const DeviceRecord &r : records) {
        std::string result = outcome_name(r.outcome);
        std::string detail = result_detail(r);
        if (!detail.empty())
            result += ": " + detail;
        rows.push_back({r.entry.address, cell(!r.pc_address.empty(), r.pc_address),
                        cell(r.have_info, r.product_name), cell(r.have_info, r.software_version),
                        cell(r.have_version_after, r.version_after), seconds_cell(r),
                        terminal_text(result)});
    }
    return table_of(rows);
}

std::string summary_line(const std::vector<DeviceRecord> &records, Mode mode)
{
    // One counter per Outcome, indexed by the enum's number; the six entries match the six
    // outcomes.
    int counts[6] = {};
    for (const DeviceRecord &r : records)
        ++counts[static_cast<int>(r.outcome)];
    std::string out =
        std::to_string(records.size()) + " device" + (records.size() == 1 ? "" : "s") + ":";
    // Counts print in this order and zero counts are skipped: the mode's success first, then
    // failed, cancelled, not started and still running. The other mode's success outcome is not
    // listed.
    const Outcome order[] = {mode == Mode::upgrade ? Outcome::upgraded : Outcome::read,
                             Outcome::failed, Outcome::cancelled, Outcome::not_started,
                             Outcome::none};
    bool first = true;
    for (Outcome o : order) {
        int n = counts[static_cast<int>(o)];
        if (n == 0)
            continue;
        out += first ? " " : ", ";
        first = false;
        out += std::to_string(n) + " " + outcome_name(o);
    }
    return out;
}

}  // namespace fleet
