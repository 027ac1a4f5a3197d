// fleet/resume.h: --resume: an earlier JSON report read back, strictly,
// and its devices that are done (upgraded, current) kept as they were, so
// that a run cut short or partly failed goes on with the rest only. A row
// is believed only when this program, carrying this firmware, wrote it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fleet/device_record.h"
#include "fleet/report.h"

namespace fleet {

// An earlier report is at most this long: a row is well under 2 KiB.
constexpr std::size_t kEarlierReportLimit = 16u << 20;
// The longest number a report holds; nuv-fleet writes at most 24
// characters.
constexpr std::size_t kNumberLimit = 31;

// Reads `text` as a report nuv-fleet wrote: a JSON array of objects whose
// values are texts, numbers, booleans or null, each with an "address" and
// an "outcome" text, no field twice in a row and no address in two rows.
// A number must be at most kNumberLimit characters and fit a double
// (1e999 does not). False with `why` (the place and the fault) otherwise.
// Time and memory grow in step with the text.
bool parse_earlier_report(std::string_view text, std::vector<EarlierRow> &rows, std::string &why);

// Reads the file at `path` (a regular file of at most kEarlierReportLimit).
bool read_earlier_report(const std::string &path, std::vector<EarlierRow> &rows, std::string &why);

struct ResumeResult {
    int kept = 0;  // devices of the list not started again
    // Devices an earlier run started (its row: running, delivered, or ended
    // after the delivery): they run again, and one found at the carried
    // version was upgraded then, from the row's version before.
    int started_before = 0;
    // Rows that give a device of the list as done but cannot be believed
    // (another program or firmware wrote them, or fields nuv-fleet writes
    // are missing), each with why; those devices run again.
    std::vector<std::string> doubted;
    // The rows of addresses not in the list, for the new report as they were.
    std::vector<EarlierRow> other_rows;
};

// Each record whose address the earlier report lists as upgraded or
// current, in a row that carries every field of an upgrade's or an
// inventory's report and this run's program and firmware version
// (`facts`), takes that row (ended, marked `resumed`); the others stay to
// run, those such a row gives as started by this campaign with the earlier
// row's facts, version before and start (DeviceRecord::started_before).
// Time grows in step
// with the rows and the records.
ResumeResult keep_finished_devices(std::vector<DeviceRecord> &records,
                                   const std::vector<EarlierRow> &rows, const RunFacts &facts);

}  // namespace fleet
