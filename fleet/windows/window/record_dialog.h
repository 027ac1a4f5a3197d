// fleet/windows/window/record_dialog.h: a device's whole record, as the
// report writes it, in a dialog of its own (a double-click on its row);
// and the dialog that asks Find devices for its range.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "fleet/device_record.h"
#include "fleet/report.h"

namespace fleet {

// The record's fields one a line, "name: value", in the report's words and
// order; texts from the LAN escaped; lines ended by CR LF for an edit box.
std::string record_text(const DeviceRecord &record, Mode mode, const RunFacts &facts);

// Shows `record` modal over `owner`.
void show_record(HWND owner, const DeviceRecord &record, Mode mode, const RunFacts &facts);

// Asks for the addresses to look through; false when the person cancels.
// `ranges` holds the last answer, shown again.
bool ask_find_ranges(HWND owner, std::string &ranges);

}  // namespace fleet
