// fleet/windows/window/earlier_rows.cpp: a list or an earlier report read
// by the readers nuv-fleet.exe uses (device_list.h, resume.h).
#include "fleet/windows/window/earlier_rows.h"

#include "fleet/device_list.h"
#include "fleet/resume.h"

namespace fleet {

namespace {

std::string text_of(const EarlierRow &row, const char *name)
{
    // A field that is missing or not known reads as "".
    const EarlierField *f = row.field(name);
    return f != nullptr && f->known() ? f->text : "";
}

OpenedRows open_report(const std::string &path)
{
    OpenedRows opened;
    if (!read_earlier_report(path, opened.earlier, opened.why))
        return opened;
    // Rows without an address are left out of the records, though `earlier` still holds every row
    // read.
    for (const EarlierRow &row : opened.earlier)
        if (!text_of(row, "address").empty())
            opened.records.push_back(shown_record(row));
    // A report with no addressed row is refused through `why`, even though it was read.
    if (opened.records.empty())
        opened.why = path + ": the report names no device";
    return opened;
}

}  // namespace

DeviceRecord shown_record(const EarlierRow &row)
{
    DeviceRecord r;
    r.entry.address = text_of(row, "address");
    r.product_name = text_of(row, "product_name");
    // version_before is preferred; software_version is used when a report has no version_before.
    r.software_version = text_of(row, "version_before");
    if (r.software_version.empty())
        r.software_version = text_of(row, "software_version");
    r.version_after = text_of(row, "version_after");
    r.have_version_after = !r.version_after.empty();
    r.judgment = text_of(row, "judgment");
    r.reason = text_of(row, "reason");
    r.failure_text = text_of(row, "failure_text");
    std::string outcome = text_of(row, "outcome");
    // Any outcome from index 1 upward, except not_started, marks the record as ended. An unknown
    // or not_started outcome leaves the outcome and stage at DeviceRecord's defaults.
    for (int i = 1; i < kOutcomeCount; ++i)
        if (outcome == outcome_name(static_cast<Outcome>(i)) &&
            static_cast<Outcome>(i) != Outcome::not_started) {
            r.outcome = static_cast<Outcome>(i);
            r.stage = Stage::ended;
        }
    std::string stage = text_of(row, "last_stage");
    // "ended" is never taken as a last stage, because the loop stops before it.
    for (int i = 0; i < static_cast<int>(Stage::ended); ++i)
        if (stage == stage_name(static_cast<Stage>(i)))
            r.last_active = static_cast<Stage>(i);
    return r;
}

OpenedRows open_rows(const std::string &path)
{
    // A JSON report is read as an earlier run; anything else is read as a device list.
    if (report_format(path) == ReportFormat::json)
        return open_report(path);
    OpenedRows opened;
    DeviceList list = read_device_list(path);
    // Only the list's first problem is given, and the list then yields no records.
    if (!list.problems.empty()) {
        opened.why = list.problems[0];
        return opened;
    }
    for (const DeviceEntry &e : list.devices) {
        DeviceRecord r;
        r.entry = e;
        opened.records.push_back(r);
    }
    return opened;
}

}  // namespace fleet
