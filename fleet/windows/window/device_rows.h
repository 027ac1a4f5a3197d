// fleet/windows/window/device_rows.h: NUV Fleet's list of devices, a list
// view in report mode with a checkbox per row: its columns, a row's texts
// from a device's record (texts from the LAN shown escaped, as nuv-fleet
// shows them), and the rows checked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "fleet/device_record.h"

namespace fleet {

// The columns, the checkboxes and full-row selection.
void prepare_device_rows(HWND list);

// Puts `records` in the list, one row each, all checked.
void show_device_rows(HWND list, const std::vector<DeviceRecord> &records);

// Rewrites row `row`'s texts from `record` (its checkbox left as it is).
void update_device_row(HWND list, int row, const DeviceRecord &record);

// The rows whose checkbox is on, in order.
std::vector<int> checked_rows(HWND list);

// Checks every row, or unchecks them all when all are checked; and selects
// them all (Ctrl+A).
void check_all_rows(HWND list);

// Spreads the columns over the list's width (after a resize).
void fit_device_columns(HWND list);

// What a row shows, column by column (for the tests too).
std::vector<std::string> row_texts(const DeviceRecord &record);

}  // namespace fleet
