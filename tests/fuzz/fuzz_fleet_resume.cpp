// tests/fuzz/fuzz_fleet_resume.cpp: --resume's reader of an earlier report
// over arbitrary texts, and the report writer behind it: what the reader
// takes, the writer writes back as rows it reads again, equal; a device's
// texts of any bytes go through the JSON report and back unchanged, and
// through the CSV and the results table only as visible text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/visible_text.h"
#include "fleet/report.h"
#include "fleet/resume.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fleet::EarlierField;
using fleet::EarlierRow;

// The rows the reader took hold what it promises.
void check_rows(const std::vector<EarlierRow> &rows)
{
    std::set<std::string> addresses;
    for (const EarlierRow &row : rows) {
        for (const char *name : {"address", "outcome"}) {
            const EarlierField *f = row.field(name);
            FUZZ_CHECK(f != nullptr && f->kind == EarlierField::Kind::text);
        }
        FUZZ_CHECK(addresses.insert(row.field("address")->text).second);
        std::set<std::string> names;
        for (const EarlierField &f : row.fields) {
            FUZZ_CHECK(names.insert(f.name).second);
            if (f.kind == EarlierField::Kind::number) {
                FUZZ_CHECK(f.text.size() <= fleet::kNumberLimit);
                FUZZ_CHECK(std::isfinite(std::strtod(f.text.c_str(), nullptr)));
            }
        }
    }
}

// The rows written back as an earlier report's (kept for devices not in
// the list) and read again: the same fields, "resumed" now true.
void round_trip(const std::vector<EarlierRow> &rows)
{
    fleet::RunFacts facts;
    facts.kept_rows = rows;
    std::vector<EarlierRow> again;
    std::string why;
    FUZZ_CHECK(fleet::parse_earlier_report(fleet::json_report({}, fleet::Mode::upgrade, facts),
                                           again, why));
    FUZZ_CHECK(again.size() == rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<EarlierField> &was = rows[i].fields, &now = again[i].fields;
        bool had_resumed = rows[i].field("resumed") != nullptr;
        FUZZ_CHECK(now.size() == was.size() + (had_resumed ? 0 : 1));
        for (std::size_t k = 0; k < was.size(); ++k) {
            FUZZ_CHECK(now[k].name == was[k].name);
            if (was[k].name == "resumed")
                continue;
            FUZZ_CHECK(now[k].kind == was[k].kind && now[k].text == was[k].text);
        }
        FUZZ_CHECK(again[i].field("resumed")->text == "true");
    }
}

// A device whose every text is a piece of the input.
void record_round_trip(FuzzInput in)
{
    fleet::DeviceRecord r;
    r.entry.line = 1;
    r.entry.address = "10.1.0.2";
    r.stage = fleet::Stage::ended;
    r.outcome = fleet::Outcome::upgraded;
    r.have_info = r.have_version_after = true;
    std::string *texts[] = {&r.product_name,     &r.serial_number,
                            &r.mac_address,      &r.software_version,
                            &r.hardware_version, &r.version_after,
                            &r.failure_text,     &r.reason};
    for (std::string *t : texts) {
        size_t taken = 0;
        const uint8_t *piece = take_bytes(&in, take_byte(&in), &taken);
        t->assign(reinterpret_cast<const char *>(piece), taken);
    }
    std::vector<EarlierRow> rows;
    std::string why;
    FUZZ_CHECK(
        fleet::parse_earlier_report(fleet::json_report({r}, fleet::Mode::upgrade), rows, why));
    FUZZ_CHECK(rows.size() == 1);
    FUZZ_CHECK(rows[0].field("product_name")->text == r.product_name);
    FUZZ_CHECK(rows[0].field("serial_number")->text == r.serial_number);
    FUZZ_CHECK(rows[0].field("version_before")->text == r.software_version);
    FUZZ_CHECK(rows[0].field("version_after")->text == r.version_after);
    FUZZ_CHECK(rows[0].field("failure_text")->text == r.failure_text);
    FUZZ_CHECK(rows[0].field("reason")->text == r.reason);
    for (const std::string &written : {fleet::csv_report({r}, fleet::Mode::upgrade),
                                       fleet::results_table({r}, fleet::Mode::upgrade)}) {
        std::size_t at = 0;
        while (at < written.size()) {
            std::size_t end = written.find('\n', at);
            std::string line = written.substr(at, end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            FUZZ_CHECK(!has_hidden_characters(line));
            at = end + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<EarlierRow> rows;
    std::string why;
    if (fleet::parse_earlier_report(text, rows, why)) {
        check_rows(rows);
        round_trip(rows);
    } else {
        FUZZ_CHECK(rows.empty() && !why.empty() && !has_hidden_characters(why));
    }
    record_round_trip(FuzzInput{data, size});
    return 0;
}
