// fleet/windows/window/earlier_rows.h: the rows NUV Fleet shows for a file
// opened: a list of devices (a CSV report is one), or an earlier JSON
// report, whose rows show what that run did and which Upgrade checked
// resumes (as nuv-fleet's --resume).
#pragma once

#include <string>
#include <vector>

#include "fleet/device_record.h"
#include "fleet/report.h"

namespace fleet {

struct OpenedRows {
    std::vector<DeviceRecord> records;  // one per device, in the file's order
    std::vector<EarlierRow> earlier;    // an earlier report's rows; empty for a list
    std::string why;                    // empty when the file was read
};

OpenedRows open_rows(const std::string &path);

// An earlier report's row as a record to show: its texts, its outcome and
// its last stage (a row of an outcome or stage not known shows none).
DeviceRecord shown_record(const EarlierRow &row);

}  // namespace fleet
