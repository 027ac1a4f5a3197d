// fleet/windows/window/device_rows.cpp: NUV Fleet's list view of devices.
#include "fleet/windows/window/device_rows.h"

#include <commctrl.h>

#include <cstdio>

#include "common/visible_text.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

struct Column {
    const wchar_t *title;
    // The seven shares add up to 100, so together the columns fill the list's width.
    int share;  // of the list's width, in hundredths
};

// The order here is the order of row_texts' texts: column i shows texts[i].
constexpr Column kColumns[] = {
    {L"Address", 14}, {L"Product", 14}, {L"Version", 12}, {L"Upgrade would", 14},
    {L"Stage", 11},   {L"Progress", 9}, {L"Result", 26},
};

std::string first_line(const std::string &text)
{
    // Only the text before the first CR or LF is kept, so a failure text of several lines fits in
    // one cell.
    std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// The stage while the device runs, else the last it reached.
std::string stage_text(const DeviceRecord &r)
{
    if (r.stage == Stage::queued)
        return "";
    // An ended device shows last_active, the last stage it was in, because "ended" itself would
    // say nothing.
    return stage_name(r.stage == Stage::ended ? r.last_active : r.stage);
}

std::string progress_text(const DeviceRecord &r)
{
    // A percent appears only while uploading or flashing and when it is known (0 or more); once
    // the device is upgraded, the cell shows 100%.
    bool shown = (r.stage == Stage::uploading || r.stage == Stage::flashing) && r.percent >= 0;
    if (!shown)
        return r.outcome == Outcome::upgraded ? "100%" : "";
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", r.percent);
    return text;
}

// The outcome in the report's words, and why or what changed.
std::string result_text(const DeviceRecord &r)
{
    if (r.stage != Stage::ended)
        return r.stage == Stage::queued ? "" : "running";
    std::string out = outcome_name(r.outcome);
    std::string why = first_line(r.failure_text);
    // When both exist, the reason comes first and the failure's first line follows in parentheses,
    // as in "failed: x (y)". An upgrade with a known version_after replaces this with "before ->
    // after", and a resumed device replaces everything with "from the earlier report".
    if (!r.reason.empty())
        why = why.empty() ? r.reason : r.reason + " (" + why + ")";
    if (r.outcome == Outcome::upgraded && r.have_version_after)
        why = r.software_version + " -> " + r.version_after;
    if (r.resumed)
        why = "from the earlier report";
    return why.empty() ? out : out + ": " + why;
}

void set_cell(HWND list, int row, int column, const std::string &text)
{
    std::wstring wide = wide_text(text);
    // Only iSubItem and pszText are set, which is all LVM_SETITEMTEXTW reads.
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

std::vector<std::string> row_texts(const DeviceRecord &r)
{
    // The address is not passed through visible_text, while every text read from the device is.
    return {r.entry.address,
            visible_text(r.product_name),
            visible_text(r.software_version),
            visible_text(r.judgment),
            stage_text(r),
            progress_text(r),
            visible_text(result_text(r))};
}

void prepare_device_rows(HWND list)
{
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT |
                                                LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t *>(kColumns[i].title);
        // 80 is only a starting width: fit_device_columns sets the real widths straight after.
        column.cx = 80;
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
    }
    fit_device_columns(list);
}

void show_device_rows(HWND list, const std::vector<DeviceRecord> &records)
{
    // Drawing is off while every row is removed and inserted, so the list is not redrawn once per
    // row; InvalidateRect then paints it once.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list);
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        std::wstring address = wide_text(records[static_cast<std::size_t>(i)].entry.address);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = address.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Every row starts checked, and its other cells are filled from the record.
        ListView_SetCheckState(list, i, TRUE);
        update_device_row(list, i, records[static_cast<std::size_t>(i)]);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

void update_device_row(HWND list, int row, const DeviceRecord &record)
{
    std::vector<std::string> texts = row_texts(record);
    // The loop starts at column 1: the address in column 0 is written only when the row is
    // inserted and is never rewritten.
    for (int column = 1; column < static_cast<int>(texts.size()); ++column)
        set_cell(list, row, column, texts[static_cast<std::size_t>(column)]);
}

std::vector<int> checked_rows(HWND list)
{
    std::vector<int> rows;
    int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i)
        if (ListView_GetCheckState(list, i))
            rows.push_back(i);
    return rows;
}

void check_all_rows(HWND list)
{
    int count = ListView_GetItemCount(list);
    // The rows are checked unless every one already is. With no rows, 0 equals 0 and nothing
    // happens.
    BOOL check = static_cast<int>(checked_rows(list).size()) != count;
    for (int i = 0; i < count; ++i) {
        ListView_SetCheckState(list, i, check);
        ListView_SetItemState(list, i, LVIS_SELECTED, LVIS_SELECTED);
    }
}

void fit_device_columns(HWND list)
{
    RECT area{};
    GetClientRect(list, &area);
    // The vertical scrollbar's width is kept free, and the width is never under 200. For example,
    // a width of 1000 gives the Result column 1000 × 26 / 100 = 260 pixels.
    int width = area.right - area.left - GetSystemMetrics(SM_CXVSCROLL);
    if (width < 200)
        width = 200;
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        ListView_SetColumnWidth(list, i, width * kColumns[i].share / 100);
}

}  // namespace fleet
