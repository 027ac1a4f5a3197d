// fleet/windows/window/window_layout.cpp: placing NUV Fleet's controls as
// the window is resized, in dialog units converted for the window's font
// and DPI.
#include "fleet/windows/window/window_layout.h"

#include <iterator>

#include "fleet/windows/window/device_rows.h"
#include "fleet/windows/window/window_ids.h"

namespace fleet {

namespace {

// Dialog units as pixels of this dialog.
RECT units(HWND dialog, int x, int y, int width, int height)
{
    RECT r{x, y, x + width, y + height};
    MapDialogRect(dialog, &r);
    return r;
}

void place(HWND dialog, int id, int x, int y, int width, int height)
{
    SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Where a control is now, in the dialog's client coordinates.
RECT placed(HWND dialog, int id)
{
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

constexpr int kButtons[] = {IDC_FIND, IDC_OPEN, IDC_READ, IDC_UPGRADE, IDC_STOP, IDC_SAVE};

}  // namespace

void lay_out_fleet_window(HWND dialog)
{
    RECT client{};
    GetClientRect(dialog, &client);
    RECT m = units(dialog, 7, 12, 10, 14);  // margin, status height, gap, button height
    int margin = m.left, status_height = m.top, gap = m.right - m.left,
        button_height = m.bottom - m.top;
    int width = client.right - 2 * margin;
    int status_y = client.bottom - margin - status_height;
    int buttons_y = status_y - gap - button_height;
    place(dialog, IDC_STATUS, margin, status_y, width, status_height);
    for (int id : kButtons) {
        RECT b = placed(dialog, id);
        place(dialog, id, b.left, buttons_y, b.right - b.left, button_height);
    }
    RECT report = placed(dialog, IDC_REPORT_PATH);
    place(dialog, IDC_REPORT_PATH, report.left, report.top, client.right - margin - report.left,
          report.bottom - report.top);
    RECT list = placed(dialog, IDC_DEVICES);
    place(dialog, IDC_DEVICES, margin, list.top, width, buttons_y - gap - list.top);
    fit_device_columns(GetDlgItem(dialog, IDC_DEVICES));
}

POINT smallest_fleet_window(HWND dialog)
{
    RECT r = units(dialog, 0, 0, 420, 180);
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace fleet
