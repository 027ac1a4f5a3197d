// fleet/report.cpp: the report writers, one table of columns for
// JSON, CSV and the terminal.
#include "fleet/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/ascii.h"
#include "common/visible_text.h"
#include "fleet/private_file.h"
#include "fleet/text_fit.h"
#include "fleet/wall_clock.h"

namespace fleet {

namespace {

// One value of a report: a text, a number, or nothing known.
struct Value {
    enum class Kind { null, text, number, boolean } kind = Kind::null;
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

Value text_if(bool known, const std::string &t) { return known ? text(t) : Value{}; }

// A number JSON cannot hold (infinite, not a number) is not known.
Value number(double n)
{
    if (!std::isfinite(n))
        return Value{};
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
Value v_outcome(const DeviceRecord &r) { return text(outcome_name(outcome_now(r))); }
Value v_caption(const DeviceRecord &r)
{
    return text_if(!r.failure_caption.empty(), r.failure_caption);
}
Value v_failure(const DeviceRecord &r) { return text_if(!r.failure_text.empty(), r.failure_text); }
Value v_reason(const DeviceRecord &r) { return text_if(!r.reason.empty(), r.reason); }
bool never_started(const DeviceRecord &r) { return outcome_now(r) == Outcome::not_started; }
Value v_last_stage(const DeviceRecord &r)
{
    if (shows_earlier_row(r))
        return text_if(!r.earlier_last_stage.empty(), r.earlier_last_stage);
    return text_if(!never_started(r), stage_name(r.last_active));
}
// When the device's program started, in seconds from the start of the run.
Value v_started(const DeviceRecord &r)
{
    return never_started(r) || r.started_at < 0 ? Value{} : number(r.started_at);
}
// The time taken, once the device's run has ended.
Value v_seconds(const DeviceRecord &r)
{
    return never_started(r) || outcome_now(r) == Outcome::none ? Value{} : number(r.seconds);
}
Value v_started_at(const DeviceRecord &r)
{
    if (carries_earlier(r))
        return text_if(!r.earlier_started_at.empty(), r.earlier_started_at);
    return text_if(r.started_wall_ms >= 0, utc_timestamp(r.started_wall_ms));
}
Value v_ended_at(const DeviceRecord &r)
{
    if (shows_earlier_row(r))
        return text_if(!r.earlier_ended_at.empty(), r.earlier_ended_at);
    return text_if(r.ended_wall_ms >= 0, utc_timestamp(r.ended_wall_ms));
}
// Whether the row is an earlier report's, kept by --resume, or carries on
// an earlier report's row (a device started then: found done now, or not
// judged since).
Value v_resumed(const DeviceRecord &r)
{
    Value v;
    v.kind = Value::Kind::boolean;
    v.number = carries_earlier(r) ? 1 : 0;
    return v;
}
Value v_judgment(const DeviceRecord &r) { return text_if(!r.judgment.empty(), r.judgment); }
Value v_found(const DeviceRecord &r) { return text_if(!r.found.empty(), r.found); }
Value v_program(const RunFacts &f) { return text_if(!f.program.empty(), f.program); }
Value v_program_path(const RunFacts &f) { return text_if(!f.program_path.empty(), f.program_path); }
Value v_max_failures(const RunFacts &f)
{
    return f.max_failures > 0 ? number(f.max_failures) : Value{};
}
Value v_canary(const RunFacts &f) { return f.canary > 0 ? number(f.canary) : Value{}; }
Value v_firmware(const RunFacts &f)
{
    return text_if(!f.firmware_version.empty(), f.firmware_version);
}

// A column tells of the device, or of the run (the same in every row).
// A column added after the first release is `later`: a report written
// before it lacks it, and --resume still believes its rows.
enum class Since { first, later };

struct Column {
    const char *name;
    Value (*value)(const DeviceRecord &);
    Value (*run_value)(const RunFacts &);
    Since since = Since::first;
    constexpr Column(const char *n, Value (*v)(const DeviceRecord &), Since s = Since::first)
        : name(n), value(v), run_value(nullptr), since(s)
    {}
    constexpr Column(const char *n, Value (*v)(const RunFacts &), Since s = Since::first)
        : name(n), value(nullptr), run_value(v), since(s)
    {}
    Value of(const DeviceRecord &r, const RunFacts &f) const
    {
        return value != nullptr ? value(r) : run_value(f);
    }
};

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
    {"started_at", v_started_at},
    {"ended_at", v_ended_at},
    {"program", v_program},
    {"firmware_version", v_firmware},
    {"resumed", v_resumed},
    {"program_path", v_program_path, Since::later},
    {"max_failures", v_max_failures, Since::later},
    {"canary", v_canary, Since::later},
};

// An inventory's report, and discover's, which adds what was found at the
// address in its last column: an inventory's columns are discover's but
// that one.
constexpr Column kDiscoverColumns[] = {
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
    {"judgment", v_judgment},
    {"started_at", v_started_at},
    {"ended_at", v_ended_at},
    {"program", v_program},
    {"firmware_version", v_firmware},
    {"resumed", v_resumed},
    {"program_path", v_program_path, Since::later},
    {"found", v_found, Since::later},
};
static_assert(std::string_view(kDiscoverColumns[std::size(kDiscoverColumns) - 1].name) == "found",
              "an inventory's columns are discover's but the last");

struct Columns {
    const Column *first;
    std::size_t count;
    const Column *begin() const { return first; }
    const Column *end() const { return first + count; }
};

Columns columns_of(Mode mode)
{
    switch (mode) {
    case Mode::upgrade: return {kUpgradeColumns, std::size(kUpgradeColumns)};
    case Mode::inventory: break;
    case Mode::discover: return {kDiscoverColumns, std::size(kDiscoverColumns)};
    }
    return {kDiscoverColumns, std::size(kDiscoverColumns) - 1};
}

// A finite number as JSON and CSV write it: whole numbers without a point,
// times to the millisecond; beyond 1e15 (no time or line is) in exponent
// form, which %f would spell out in hundreds of digits.
std::string number_text(double n)
{
    char out[40];
    if (std::fabs(n) >= 1e15)
        std::snprintf(out, sizeof out, "%.17g", n);
    else if (n == std::trunc(n))
        std::snprintf(out, sizeof out, "%.0f", n);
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
    case Value::Kind::boolean: return v.number != 0 ? "true" : "false";
    }
    return "null";
}

std::string csv_value(const Value &v)
{
    switch (v.kind) {
    case Value::Kind::null: return "";
    case Value::Kind::text: return csv_field(visible_text(v.text));
    case Value::Kind::number: return number_text(v.number);
    case Value::Kind::boolean: return v.number != 0 ? "true" : "false";
    }
    return "";
}

bool has_suffix(const std::string &path, const char *suffix)
{
    std::size_t n = std::strlen(suffix);
    return path.size() > n &&
           ascii_equal_ignoring_case(std::string_view(path).substr(path.size() - n), suffix);
}

// The first line of a text, for a table cell.
std::string first_line(const std::string &t)
{
    std::size_t end = t.find_first_of("\r\n");
    return end == std::string::npos ? t : t.substr(0, end);
}

// What the table shows in its last column: the failure, or the version.
std::string result_detail(const DeviceRecord &r)
{
    std::string detail = first_line(r.failure_text);
    if (!r.reason.empty())
        detail = detail.empty() ? r.reason : r.reason + " (" + detail + ")";
    return detail;
}

// The tables on the terminal: what goes first when the terminal is narrow.
// The result, the address and the versions stay; the PC address (most
// often the same for all), the time and the product go, in that order; the
// longest texts are cut (the report holds them whole).
constexpr TableColumn kUpgradeTable[] = {
    {"ADDRESS", 0, 15}, {"PC ADDRESS", 3, 15}, {"PRODUCT", 1, 8}, {"BEFORE", 0, 9},
    {"AFTER", 0, 9},    {"TIME", 2, 6},        {"RESULT", 0, 30},
};
// An inventory's: what upgrade would do, and the result, stay; the
// hardware version, the serial number and the MAC address go first.
constexpr TableColumn kInventoryTable[] = {
    {"ADDRESS", 0, 15}, {"PRODUCT", 1, 8},  {"SERIAL", 3, 10},  {"MAC", 2, 17},
    {"SOFTWARE", 0, 9}, {"HARDWARE", 4, 8}, {"UPGRADE", 0, 20}, {"RESULT", 0, 12},
};

// A device's text for a table cell; "-" when it is not known, "" shown as "".
std::string cell(bool known, const std::string &t) { return known ? visible_text(t) : "-"; }

std::string seconds_cell(const DeviceRecord &r)
{
    if (outcome_now(r) == Outcome::not_started || r.outcome == Outcome::none)
        return "-";
    char t[32];
    // An earlier report's figure may be anything JSON holds.
    std::snprintf(t, sizeof t, std::fabs(r.seconds) < 1e9 ? "%.1f s" : "%.3g s", r.seconds);
    return t;
}

// What a spreadsheet takes for the start of a formula at a cell's start.
bool starts_formula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Where a reader may end a cell within a text and start the next: at any
// separator a spreadsheet splits at (',' ';' a tab), or a line break.
bool ends_cell(char c) { return c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n'; }

// The text with a ' before each character that would start a formula in
// any cell a reader may cut from it: at its start and after each separator,
// past the blanks and quotes a reader strips or takes for the cell's own.
std::string without_formulas(std::string_view t)
{
    std::string out;
    bool cell_start = true;
    for (char c : t) {
        if (cell_start && (c == ' ' || c == '"')) {
            out += c;
            continue;
        }
        if (cell_start && starts_formula(c))
            out += '\'';
        out += c;
        cell_start = ends_cell(c);
    }
    return out;
}

// A kept row's field as this run's rows name it: an inventory's
// software_version is an upgrade's version_before, and the other way.
const EarlierField *kept_field(const EarlierRow &row, std::string_view name)
{
    const EarlierField *f = row.field(name);
    if (f == nullptr && name == "version_before")
        f = row.field("software_version");
    if (f == nullptr && name == "software_version")
        f = row.field("version_before");
    return f;
}

Value kept_value(const EarlierRow &row, std::string_view name)
{
    Value v;
    if (name == "resumed") {
        v.kind = Value::Kind::boolean;
        v.number = 1;
        return v;
    }
    const EarlierField *f = kept_field(row, name);
    if (f == nullptr || !f->known())
        return v;
    // A number or a boolean keeps the text it was read as.
    v.text = f->text;
    v.kind = f->kind == EarlierField::Kind::text ? Value::Kind::text : Value::Kind::number;
    return v;
}

// A kept row's value as CSV writes it: numbers and booleans by the text
// they were read as (the reader took only what JSON holds).
std::string kept_csv_value(const EarlierRow &row, std::string_view name)
{
    Value v = kept_value(row, name);
    switch (v.kind) {
    case Value::Kind::null: return "";
    case Value::Kind::text: return csv_value(v);
    case Value::Kind::number: return v.text;
    case Value::Kind::boolean: return "true";
    }
    return "";
}

// A kept row as JSON: its own fields in their order, "resumed" now true.
std::string kept_json_row(const EarlierRow &row)
{
    std::string out = "{";
    bool resumed = false;
    for (const EarlierField &f : row.fields) {
        out += out.size() > 1 ? ", " : "";
        out += json_string(f.name) + ": ";
        if (f.name == "resumed") {
            out += "true";
            resumed = true;
        } else if (f.kind == EarlierField::Kind::text) {
            out += json_string(f.text);
        } else {
            out += f.known() ? f.text : "null";
        }
    }
    if (!resumed)
        out += std::string(out.size() > 1 ? ", " : "") + "\"resumed\": true";
    return out + "}";
}

}  // namespace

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

std::string csv_field(std::string_view t)
{
    std::string guarded = without_formulas(t);
    if (guarded.size() == t.size() && t.find_first_of(",;\"\t\r\n") == std::string_view::npos)
        return guarded;
    std::string out = "\"";
    for (char c : guarded) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

const EarlierField *EarlierRow::field(std::string_view name) const
{
    for (const EarlierField &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::string missing_report_field(const EarlierRow &row, Mode mode)
{
    for (const Column &c : columns_of(mode))
        if (c.since == Since::first && row.field(c.name) == nullptr)
            return c.name;
    return "";
}

std::string json_report(const std::vector<DeviceRecord> &records, Mode mode, const RunFacts &facts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        out += i == 0 ? "\n  {" : ",\n  {";
        bool first = true;
        for (const Column &c : columns_of(mode)) {
            out += first ? "" : ", ";
            first = false;
            out += json_string(c.name) + ": " + json_value(c.of(records[i], facts));
        }
        out += "}";
    }
    for (std::size_t i = 0; i < facts.kept_rows.size(); ++i)
        out += (records.empty() && i == 0 ? "\n  " : ",\n  ") + kept_json_row(facts.kept_rows[i]);
    return out + (records.empty() && facts.kept_rows.empty() ? "]\n" : "\n]\n");
}

std::string csv_report(const std::vector<DeviceRecord> &records, Mode mode, const RunFacts &facts)
{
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
            out += csv_value(c.of(r, facts));
        }
        out += "\r\n";
    }
    for (const EarlierRow &row : facts.kept_rows) {
        first = true;
        for (const Column &c : columns_of(mode)) {
            out += first ? "" : ",";
            first = false;
            out += kept_csv_value(row, c.name);
        }
        out += "\r\n";
    }
    return out;
}

bool write_report(const std::string &path, const std::vector<DeviceRecord> &records, Mode mode,
                  const RunFacts &facts, std::string &why)
{
    ReportFormat format = report_format(path);
    if (format == ReportFormat::none) {
        why = path + ": the report's name must end in .json or .csv";
        return false;
    }
    std::string data = format == ReportFormat::json ? json_report(records, mode, facts)
                                                    : csv_report(records, mode, facts);
    return replace_file(path, data, why);
}

std::string results_table(const std::vector<DeviceRecord> &records, Mode mode, std::size_t width)
{
    std::vector<std::vector<std::string>> rows;
    if (mode != Mode::upgrade) {
        for (const DeviceRecord &r : records) {
            std::string result = outcome_name(outcome_now(r));
            std::string detail = result_detail(r);
            if (!detail.empty())
                result += ": " + detail;
            if (r.resumed)
                result += " (earlier report)";
            rows.push_back({r.entry.address, cell(r.have_info, r.product_name),
                            cell(r.have_info, r.serial_number), cell(r.have_info, r.mac_address),
                            cell(r.have_info, r.software_version),
                            cell(r.have_info, r.hardware_version),
                            cell(!r.judgment.empty(), r.judgment), visible_text(result)});
        }
        return fit_table(kInventoryTable, rows, width);
    }
    for (const DeviceRecord &r : records) {
        std::string result = outcome_name(outcome_now(r));
        std::string detail = result_detail(r);
        if (!detail.empty())
            result += ": " + detail;
        if (r.resumed)
            result += " (earlier report)";
        if (r.carries_earlier_run || (shows_earlier_row(r) && !r.resumed))
            result += r.earlier_delivery_whole ? " (delivered in an earlier run)"
                                               : " (started in an earlier run)";
        rows.push_back({r.entry.address, cell(!r.pc_address.empty(), r.pc_address),
                        cell(r.have_info, r.product_name), cell(r.have_info, r.software_version),
                        cell(r.have_version_after, r.version_after), seconds_cell(r),
                        visible_text(result)});
    }
    return fit_table(kUpgradeTable, rows, width);
}

std::string summary_line(const std::vector<DeviceRecord> &records, Mode mode)
{
    int counts[kOutcomeCount] = {};
    for (const DeviceRecord &r : records)
        ++counts[static_cast<int>(outcome_now(r))];
    std::string out =
        std::to_string(records.size()) + " device" + (records.size() == 1 ? "" : "s") + ":";
    const Outcome order[] = {mode == Mode::upgrade ? Outcome::upgraded : Outcome::read,
                             Outcome::unconfirmed,
                             Outcome::current,
                             Outcome::skipped,
                             Outcome::delivered,
                             Outcome::failed,
                             Outcome::cancelled,
                             Outcome::not_started,
                             Outcome::password_needed,
                             Outcome::no_answer,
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
