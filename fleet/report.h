// fleet/report.h: the report of a run, one entry per device, as JSON
// (an array of objects) or CSV (a header line and a row per device), and
// the table of results on the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fleet/device_record.h"

namespace fleet {

enum class ReportFormat { none, json, csv };

// By the path's extension (either case); none for any other.
ReportFormat report_format(const std::string &path);

// One field of a report's row read back (resume.h): a number keeps the
// text it was written as, a boolean is "true" or "false".
struct EarlierField {
    enum class Kind { null, text, number, boolean };
    Kind kind = Kind::null;
    std::string name, text;
    bool known() const { return kind != Kind::null; }
};
// A row read back, its fields in the order they were written.
struct EarlierRow {
    std::vector<EarlierField> fields;
    const EarlierField *field(std::string_view name) const;
};

// What every row tells of the run: the program and the firmware it
// carries; and the rows an earlier report (--resume) gave of devices that
// are not in this run's list, written after this run's own as they were,
// with "resumed" true.
struct RunFacts {
    std::string program;           // its title: "NUV-730/720 Firmware Upgrade"
    std::string firmware_version;  // "4.1.12(a)"
    std::vector<EarlierRow> kept_rows;
    std::string program_path = "";  // the program run: "/usr/bin/nuv-upgrade"
    int max_failures = 0;           // --max-failures; 0: not given
    int canary = 0;                 // --canary; 0: not given
};

// The first field a report of `mode` writes that `row` lacks; "" when it
// has them all (those added since the first release aside: an earlier
// report lacks them).
std::string missing_report_field(const EarlierRow &row, Mode mode);

std::string json_report(const std::vector<DeviceRecord> &records, Mode mode,
                        const RunFacts &facts = {});
std::string csv_report(const std::vector<DeviceRecord> &records, Mode mode,
                       const RunFacts &facts = {});

// Writes the report to a new private file beside `path` and renames it
// into place (private_file.h), so a reader never sees half a report and a
// planted link is never followed. False with `why` on a failure.
bool write_report(const std::string &path, const std::vector<DeviceRecord> &records, Mode mode,
                  const RunFacts &facts, std::string &why);

// JSON's quoting of a text: control bytes and quotes escaped; bytes above
// 0x7F are taken as the Latin-1 characters the Windows program would show.
std::string json_string(std::string_view text);
// RFC 4180: quoted when it holds a comma, a semicolon, a tab, a quote, CR
// or LF; quotes doubled. A reader may cut a cell from the text wherever it
// splits (a spreadsheet at commas, at semicolons in many European locales,
// at tabs; a script at any of them, quotes or not): at the text's start and
// after each ',' ';' tab or line break, past blanks and quotes, a character
// that would start a formula there (= + - @, a tab or CR: a device's page
// may say anything) gets a ' before it, and the field is quoted, so that
// every cell opens as the text it is.
// The report's cells are made visible (common/visible_text.h) first.
std::string csv_field(std::string_view text);

// The results as a table of aligned columns, for the terminal, in at most
// `width` columns (0: as wide as they are; text_fit.h).
std::string results_table(const std::vector<DeviceRecord> &records, Mode mode,
                          std::size_t width = 0);
// "20 devices: 17 upgraded, 3 failed" and the like.
std::string summary_line(const std::vector<DeviceRecord> &records, Mode mode);

}  // namespace fleet
