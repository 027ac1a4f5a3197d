// fleet/resume.cpp: a strict reader of the fleet's own JSON reports,
// and the devices of an earlier run that need no second one.
#include "fleet/resume.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ascii.h"

namespace fleet {

namespace {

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

// JSON's number grammar, kept as its text.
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
    out = std::string(r.text.substr(start, r.at - start));
    return true;
}

bool read_value(Reader &r, EarlierField &f)
{
    r.blanks();
    if (r.at >= r.text.size())
        return r.fail("a value was expected");
    char c = r.text[r.at];
    f.known = true;
    if (c == '"')
        return read_string(r, f.text);
    if (c == '-' || (c >= '0' && c <= '9'))
        return read_number(r, f.text);
    if (r.word("true")) {
        f.text = "true";
        return true;
    }
    if (r.word("false")) {
        f.text = "false";
        return true;
    }
    if (r.word("null")) {
        f.known = false;
        return true;
    }
    return r.fail("a text, a number, true, false or null was expected");
}

bool read_row(Reader &r, EarlierRow &row)
{
    if (!r.take('{'))
        return r.fail("an object was expected");
    if (r.take('}'))
        return true;
    do {
        EarlierField f;
        if (!read_string(r, f.name))
            return false;
        if (row.field(f.name) != nullptr)
            return r.fail("the field \"" + f.name + "\" is given twice");
        if (!r.take(':'))
            return r.fail("':' was expected");
        if (!read_value(r, f))
            return false;
        row.fields.push_back(f);
    } while (r.take(','));
    if (!r.take('}'))
        return r.fail("',' or '}' was expected");
    return true;
}

bool check_row(const EarlierRow &row, std::size_t index, std::string &why)
{
    for (const char *name : {"address", "outcome"}) {
        const EarlierField *f = row.field(name);
        if (f == nullptr || !f->known) {
            why = "row " + std::to_string(index + 1) + " has no \"" + name + "\"";
            return false;
        }
    }
    return true;
}

std::string text_of(const EarlierRow &row, std::string_view name, bool &known)
{
    const EarlierField *f = row.field(name);
    known = f != nullptr && f->known;
    return known ? f->text : std::string();
}

// The earlier row's facts in the record, as the reports will write them.
void take_row(DeviceRecord &r, const EarlierRow &row, Outcome outcome)
{
    bool known = false;
    r.resumed = true;
    r.stage = Stage::ended;
    r.outcome = outcome;
    r.product_name = text_of(row, "product_name", r.have_info);
    r.serial_number = text_of(row, "serial_number", known);
    r.mac_address = text_of(row, "mac_address", known);
    r.hardware_version = text_of(row, "hardware_version", known);
    // An upgrade's report names the version before; an inventory's the one
    // the device has.
    r.software_version = text_of(row, "version_before", known);
    if (!known)
        r.software_version = text_of(row, "software_version", known);
    r.version_after = text_of(row, "version_after", r.have_version_after);
    r.pc_address = text_of(row, "pc_address", known);
    r.reason = text_of(row, "reason", known);
    r.judgment = text_of(row, "judgment", known);
    r.earlier_started_at = text_of(row, "started_at", known);
    r.earlier_ended_at = text_of(row, "ended_at", known);
    r.earlier_last_stage = text_of(row, "last_stage", known);
    std::string seconds = text_of(row, "seconds", known);
    r.seconds = known ? std::strtod(seconds.c_str(), nullptr) : 0;
}

}  // namespace

const EarlierField *EarlierRow::field(std::string_view name) const
{
    for (const EarlierField &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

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
                rows.push_back(row);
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
        why = r.fault;
        rows.clear();
    }
    return ok;
}

bool read_earlier_report(const std::string &path, std::vector<EarlierRow> &rows, std::string &why)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat about {};
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) ||
        static_cast<std::size_t>(about.st_size) > kEarlierReportLimit) {
        close(fd);
        why = path + ": not a regular file of at most 16 MiB";
        return false;
    }
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && text.size() <= kEarlierReportLimit)
        text.append(chunk, static_cast<std::size_t>(n));
    int error = errno;
    close(fd);
    if (n < 0 || text.size() > kEarlierReportLimit) {
        why = path + ": " + (n < 0 ? std::strerror(error) : "longer than 16 MiB");
        return false;
    }
    if (!parse_earlier_report(text, rows, why)) {
        why = path + ": not a report of nuv-fleet (" + why + ")";
        return false;
    }
    return true;
}

int keep_finished_devices(std::vector<DeviceRecord> &records, const std::vector<EarlierRow> &rows)
{
    int kept = 0;
    for (DeviceRecord &r : records) {
        for (const EarlierRow &row : rows) {
            if (row.field("address")->text != r.entry.address)
                continue;
            const std::string &outcome = row.field("outcome")->text;
            if (outcome == outcome_name(Outcome::upgraded) ||
                outcome == outcome_name(Outcome::current)) {
                take_row(r, row, outcome == "upgraded" ? Outcome::upgraded : Outcome::current);
                ++kept;
            }
            break;
        }
    }
    return kept;
}

}  // namespace fleet
