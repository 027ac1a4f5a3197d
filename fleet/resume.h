// fleet/resume.h: --resume: an earlier JSON report read back, strictly,
// and its devices that are done (upgraded, current) kept as they were, so
// that a run cut short or partly failed goes on with the rest only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fleet/device_record.h"

namespace fleet {

// One row of an earlier report: its fields as texts; `known` is false for
// a null (or absent) field.
struct EarlierField {
    std::string name, text;
    bool known = false;
};
struct EarlierRow {
    std::vector<EarlierField> fields;
    const EarlierField *field(std::string_view name) const;
};

// An earlier report is at most this long: a row is well under 2 KiB.
constexpr std::size_t kEarlierReportLimit = 16u << 20;

// Reads `text` as a report nuv-fleet wrote: a JSON array of objects whose
// values are texts, numbers, booleans or null, each with an "address" and
// an "outcome" text. False with `why` (the place and the fault) otherwise.
bool parse_earlier_report(std::string_view text, std::vector<EarlierRow> &rows, std::string &why);

// Reads the file at `path` (a regular file of at most kEarlierReportLimit).
bool read_earlier_report(const std::string &path, std::vector<EarlierRow> &rows, std::string &why);

// Each record whose address the earlier report lists as upgraded or
// current takes that row (ended, marked `resumed`); the others stay to run.
// Rows of addresses not in the list are ignored. Returns how many were kept.
int keep_finished_devices(std::vector<DeviceRecord> &records, const std::vector<EarlierRow> &rows);

}  // namespace fleet
