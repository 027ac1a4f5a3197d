// fleet/resume.cpp: a strict reader of the fleet's own JSON reports,
// and the devices of an earlier run that need no second one.
#include "fleet/resume.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "common/ascii.h"
#include "common/visible_text.h"
#include "fleet/input_file.h"

namespace fleet {

namespace {

// A text of the file in double quotes for a message, made visible; built
// by appending (GCC 12 takes "\"" + a temporary for an overlapping copy).
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    append_visible_text(out, text);
    out += '"';
    return out;
}

// A cursor over the text, with the first fault met.
struct Reader {
    std::string_view text;
    std::size_t at = 0;
    std::string fault;

    bool fail(const std::string &why)
    {
        if (fault.empty())
            fault = "at byte " + std::to_string(at) + ": " + why;
        return false;
    }
    void blanks()
    {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool take(char c)
    {
        blanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool word(std::string_view w)
    {
        if (text.substr(at, w.size()) != w)
            return false;
        at += w.size();
        return true;
    }
};

// A code point as the report's writer meant it: up to U+00FF the byte of
// the device's page (Latin-1, as the Windows program shows it), beyond as
// UTF-8.
void append_code_point(std::string &out, unsigned cp)
{
    if (cp <= 0xFF) {
        out += static_cast<char>(cp);
    } else if (cp <= 0x7FF) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool read_escape(Reader &r, std::string &out)
{
    if (r.at >= r.text.size())
        return r.fail("the text ends inside an escape");
    char c = r.text[r.at++];
    static constexpr char kFrom[] = "\"\\/bfnrt";
    static constexpr char kTo[] = "\"\\/\b\f\n\r\t";
    if (const char *p = std::strchr(kFrom, c); p != nullptr && c != '\0') {
        out += kTo[p - kFrom];
        return true;
    }
    if (c != 'u' || r.at + 4 > r.text.size())
        return r.fail("a bad escape");
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_value(r.text[r.at++]);
        if (d < 0)
            return r.fail("a bad \\u escape");
        cp = cp * 16 + static_cast<unsigned>(d);
    }
    append_code_point(out, cp);
    return true;
}

bool read_string(Reader &r, std::string &out)
{
    if (!r.take('"'))
        return r.fail("a text in double quotes was expected");
    for (;;) {
        if (r.at >= r.text.size())
            return r.fail("a text is not closed");
        char c = r.text[r.at++];
        if (c == '"')
            return true;
        if (static_cast<unsigned char>(c) < 0x20)
            return r.fail("a control byte inside a text");
        if (c == '\\') {
            if (!read_escape(r, out))
                return false;
        } else {
            out += c;
        }
    }
}

// JSON's number grammar, kept as its text; only what a double holds, and
// nothing longer than a report's own numbers could be, is taken.
bool read_number(Reader &r, std::string &out)
{
    std::size_t start = r.at;
    auto digits = [&] {
        std::size_t from = r.at;
        while (r.at < r.text.size() && r.text[r.at] >= '0' && r.text[r.at] <= '9')
            ++r.at;
        return r.at > from;
    };
    r.word("-");
    if (r.word("0")) {
    } else if (!digits()) {
        return r.fail("a bad number");
    }
    if (r.word(".") && !digits())
        return r.fail("a bad number");
    if (r.at < r.text.size() && (r.text[r.at] == 'e' || r.text[r.at] == 'E')) {
        ++r.at;
        if (!r.word("+"))
            r.word("-");
        if (!digits())
            return r.fail("a bad number");
    }
    std::size_t length = r.at - start;
    r.at = start;  // a fault names the number's place
    if (length > kNumberLimit)
        return r.fail("a number longer than " + std::to_string(kNumberLimit) + " characters");
    out = std::string(r.text.substr(start, length));
    if (!std::isfinite(std::strtod(out.c_str(), nullptr)))
        return r.fail("the number " + out + " is beyond what a report holds");
    r.at = start + length;
    return true;
}

bool read_value(Reader &r, EarlierField &f)
{
    r.blanks();
    if (r.at >= r.text.size())
        return r.fail("a value was expected");
    char c = r.text[r.at];
    if (c == '"') {
        f.kind = EarlierField::Kind::text;
        return read_string(r, f.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        f.kind = EarlierField::Kind::number;
        return read_number(r, f.text);
    }
    for (const char *word : {"true", "false"})
        if (r.word(word)) {
            f.kind = EarlierField::Kind::boolean;
            f.text = word;
            return true;
        }
    if (r.word("null")) {
        f.kind = EarlierField::Kind::null;
        return true;
    }
    return r.fail("a text, a number, true, false or null was expected");
}

// The place of a field that repeats an earlier field's name, or -1. The
// names' hashes are sorted (names of equal hash by the names), so a row of
// many fields costs little more than its text, and names made to share a
// hash cost a sort, not a comparison of every pair.
long repeated_field(const std::vector<EarlierField> &fields)
{
    std::vector<std::size_t> hashes(fields.size()), order(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        hashes[i] = std::hash<std::string>{}(fields[i].name);
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (hashes[a] != hashes[b])
            return hashes[a] < hashes[b];
        return fields[a].name != fields[b].name ? fields[a].name < fields[b].name : a < b;
    });
    for (std::size_t k = 1; k < order.size(); ++k)
        if (fields[order[k]].name == fields[order[k - 1]].name)
            return static_cast<long>(order[k]);
    return -1;
}

bool read_row(Reader &r, EarlierRow &row)
{
    if (!r.take('{'))
        return r.fail("an object was expected");
    if (r.take('}'))
        return true;
    std::vector<std::size_t> name_at;  // for the message about a repeated name
    do {
        r.blanks();
        name_at.push_back(r.at);
        row.fields.emplace_back();
        EarlierField &f = row.fields.back();
        if (!read_string(r, f.name))
            return false;
        if (!r.take(':'))
            return r.fail("':' was expected");
        if (!read_value(r, f))
            return false;
    } while (r.take(','));
    if (long again = repeated_field(row.fields); again >= 0) {
        r.at = name_at[static_cast<std::size_t>(again)];
        return r.fail("the field " + quoted(row.fields[static_cast<std::size_t>(again)].name) +
                      " is given twice");
    }
    if (!r.take('}'))
        return r.fail("',' or '}' was expected");
    return true;
}

bool check_row(const EarlierRow &row, std::size_t index, std::string &why)
{
    for (const char *name : {"address", "outcome"}) {
        const EarlierField *f = row.field(name);
        if (f == nullptr || f->kind != EarlierField::Kind::text) {
            why = "row " + std::to_string(index + 1) + " has no \"" + name + "\" text";
            return false;
        }
    }
    return true;
}

// One row per address, as nuv-fleet writes them: of two, neither could be
// believed over the other.
bool check_one_row_each(const std::vector<EarlierRow> &rows, std::string &why)
{
    std::unordered_map<std::string, std::size_t> row_of;
    row_of.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string &address = rows[i].field("address")->text;
        auto [at, added] = row_of.emplace(address, i);
        if (!added) {
            why = "rows " + std::to_string(at->second + 1) + " and " + std::to_string(i + 1) +
                  " both give the address " + visible_text(address) +
                  " (a report of nuv-fleet has one row per device)";
            return false;
        }
    }
    return true;
}

std::string text_of(const EarlierRow &row, std::string_view name, bool &known)
{
    const EarlierField *f = row.field(name);
    known = f != nullptr && f->known();
    return known ? f->text : std::string();
}

// The device's facts of the earlier row, and its times, as the reports
// will write them.
void take_device_facts(DeviceRecord &r, const EarlierRow &row)
{
    bool known = false;
    r.product_name = text_of(row, "product_name", r.have_info);
    r.serial_number = text_of(row, "serial_number", known);
    r.mac_address = text_of(row, "mac_address", known);
    r.hardware_version = text_of(row, "hardware_version", known);
    // An upgrade's report names the version before; an inventory's the one
    // the device has.
    r.software_version = text_of(row, "version_before", known);
    if (!known)
        r.software_version = text_of(row, "software_version", known);
    r.pc_address = text_of(row, "pc_address", known);
    r.earlier_started_at = text_of(row, "started_at", known);
    r.earlier_ended_at = text_of(row, "ended_at", known);
    r.earlier_last_stage = text_of(row, "last_stage", known);
    std::string seconds = text_of(row, "seconds", known);
    r.seconds = known ? std::strtod(seconds.c_str(), nullptr) : 0;
}

// The earlier row's facts in the record, as the reports will write them.
void take_row(DeviceRecord &r, const EarlierRow &row, Outcome outcome)
{
    bool known = false;
    take_device_facts(r, row);
    r.resumed = true;
    r.stage = Stage::ended;
    r.outcome = outcome;
    r.version_after = text_of(row, "version_after", r.have_version_after);
    r.reason = text_of(row, "reason", known);
    r.judgment = text_of(row, "judgment", known);
}

bool is_text(const EarlierField *f, const std::string &want)
{
    return f != nullptr && f->kind == EarlierField::Kind::text && f->text == want;
}

// Why a row that gives its device as done is not believed; "" when it is.
std::string doubt_about(const EarlierRow &row, const RunFacts &facts)
{
    const EarlierField *program = row.field("program");
    const EarlierField *firmware = row.field("firmware_version");
    if (!is_text(program, facts.program) || !is_text(firmware, facts.firmware_version)) {
        auto shown = [](const EarlierField *f) {
            return f != nullptr && f->known() ? quoted(f->text) : std::string("none");
        };
        return "its program is " + shown(program) + " with firmware " + shown(firmware) + ", not " +
               quoted(facts.program) + " with " + quoted(facts.firmware_version);
    }
    std::string missing = missing_report_field(row, Mode::upgrade);
    if (!missing.empty() && !missing_report_field(row, Mode::inventory).empty())
        return "it has no \"" + missing + "\", a field nuv-fleet writes";
    return "";
}

// The outcome a row names; none for `running` and for a word nuv-fleet
// does not write.
Outcome outcome_named(const std::string &word)
{
    for (int i = 0; i < kOutcomeCount; ++i)
        if (word == outcome_name(static_cast<Outcome>(i)))
            return static_cast<Outcome>(i);
    return Outcome::none;
}

bool after_delivery(const EarlierRow &row)
{
    bool known = false;
    std::string stage = text_of(row, "last_stage", known);
    return stage == stage_name(Stage::flashing) || stage == stage_name(Stage::checking);
}

// Whether the row shows that this campaign started the device once it had
// read its version: `running` at any stage (a cut leaves the stage a
// moment behind, and the program may deliver after its fleet is gone),
// `delivered`, or ended badly after its delivery or on an earlier run's
// start (its row carries that run's: `resumed`).
bool gives_started(const EarlierRow &row)
{
    bool known = false;
    text_of(row, "version_before", known);
    if (!known)
        return false;
    Outcome outcome = outcome_named(row.field("outcome")->text);
    if (row.field("outcome")->text == outcome_name(Outcome::none) || outcome == Outcome::delivered)
        return true;
    bool ended_badly = outcome == Outcome::failed || outcome == Outcome::cancelled ||
                       outcome == Outcome::unconfirmed;
    const EarlierField *resumed = row.field("resumed");
    bool carried = resumed != nullptr && resumed->kind == EarlierField::Kind::boolean &&
                   resumed->text == "true";
    return ended_badly && (after_delivery(row) || carried);
}

// The earlier run's start, for a device that runs again: its facts, its
// version before, its outcome (the row's until this run judges it).
void take_start(DeviceRecord &r, const EarlierRow &row)
{
    take_device_facts(r, row);
    r.have_info = true;  // the version before is known
    r.started_before = true;
    r.earlier_outcome = outcome_named(row.field("outcome")->text);
    r.earlier_delivery_whole = r.earlier_outcome == Outcome::delivered || after_delivery(row);
    r.earlier_version_before = r.software_version;
    r.earlier_seconds = r.seconds;
}

bool gives_done(const EarlierRow &row)
{
    const std::string &outcome = row.field("outcome")->text;
    return outcome == outcome_name(Outcome::upgraded) || outcome == outcome_name(Outcome::current);
}

}  // namespace

bool parse_earlier_report(std::string_view text, std::vector<EarlierRow> &rows, std::string &why)
{
    Reader r;
    r.text = text;
    rows.clear();
    bool ok = r.take('[');
    if (!ok)
        r.fail("the report is not a JSON array");
    if (ok && !r.take(']')) {
        do {
            EarlierRow row;
            ok = read_row(r, row) && check_row(row, rows.size(), r.fault);
            if (ok)
                rows.push_back(std::move(row));
        } while (ok && r.take(','));
        if (ok && !r.take(']'))
            ok = r.fail("',' or ']' was expected");
    }
    if (ok) {
        r.blanks();
        if (r.at != r.text.size())
            ok = r.fail("text after the array");
    }
    if (!ok) {
        why = "not a report of nuv-fleet (" + r.fault + ")";
    } else if (!check_one_row_each(rows, why)) {
        ok = false;
    }
    if (!ok)
        rows.clear();
    return ok;
}

bool read_earlier_report(const std::string &path, std::vector<EarlierRow> &rows, std::string &why)
{
    // "-" is a file of that name here: an earlier report is never standard
    // input.
    InputFile in = read_input_file(path == "-" ? "./-" : path, kEarlierReportLimit);
    switch (in.kind) {
    case InputKind::text: break;
    case InputKind::missing:
    case InputKind::failed: why = path + ": " + in.error; return false;
    case InputKind::folder:
    case InputKind::not_regular:
    case InputKind::too_long: why = path + ": not a regular file of at most 16 MiB"; return false;
    }
    if (!parse_earlier_report(in.text, rows, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

ResumeResult keep_finished_devices(std::vector<DeviceRecord> &records,
                                   const std::vector<EarlierRow> &rows, const RunFacts &facts)
{
    ResumeResult result;
    std::unordered_map<std::string, DeviceRecord *> listed;
    listed.reserve(records.size());
    for (DeviceRecord &r : records)
        listed.emplace(r.entry.address, &r);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EarlierRow &row = rows[i];
        const std::string &address = row.field("address")->text;
        auto device = listed.find(address);
        if (device == listed.end()) {
            result.other_rows.push_back(row);
            continue;
        }
        bool started = gives_started(row);
        if (!gives_done(row) && !started)
            continue;
        std::string doubt = doubt_about(row, facts);
        if (!doubt.empty()) {
            result.doubted.push_back("row " + std::to_string(i + 1) + " (" + visible_text(address) +
                                     ") is not believed: " + doubt + "; the device runs again");
            continue;
        }
        if (started) {
            take_start(*device->second, row);
            ++result.started_before;
            continue;
        }
        const std::string &outcome = row.field("outcome")->text;
        take_row(*device->second, row,
                 outcome == outcome_name(Outcome::upgraded) ? Outcome::upgraded : Outcome::current);
        ++result.kept;
    }
    return result;
}

}  // namespace fleet
