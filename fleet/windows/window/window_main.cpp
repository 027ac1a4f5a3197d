// fleet/windows/window/window_main.cpp: nuv-fleet-window.exe, NUV Fleet:
// nuv-fleet's finding, reading and upgrading of many devices in a window,
// for a person who double-clicks programs. A list given as its argument
// (a file dropped on the program in Explorer) is opened at once.
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "fleet/stop_requests.h"
#include "fleet/system_start.h"
#include "fleet/windows/screen_watch.h"
#include "fleet/windows/text_wide.h"
#include "fleet/windows/window/fleet_window.h"
#include "fleet/windows/window/window_ids.h"

namespace {

void refuse(const std::string &why)
{
    MessageBoxW(nullptr, fleet::wide_text(why).c_str(), L"NUV Fleet", MB_OK | MB_ICONERROR);
}

// Ctrl+A in an edit box selects its text, as everywhere: the window's keys
// are for the rest.
bool in_edit_box()
{
    wchar_t name[16] = {};
    GetClassNameW(GetFocus(), name, static_cast<int>(std::size(name)));
    return lstrcmpiW(name, L"Edit") == 0;
}

int run_messages(HWND window, HACCEL keys)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!in_edit_box() && TranslateAcceleratorW(window, keys, &message))
            continue;
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    std::vector<std::string> arguments;
    std::string why;
    if (!fleet::start_system(0, nullptr, arguments, why) || !fleet::install_stop_requests(why)) {
        refuse(why);
        return 2;
    }
    // The rows show each device's progress: the upgraders' screens are
    // kept where no person's click or key can reach them.
    fleet::set_screens_out_of_reach(true);
    HWND window = fleet::open_fleet_window(instance, arguments.size() > 1 ? arguments[1] : "", why);
    if (window == nullptr) {
        refuse(why);
        return 2;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    int status = run_messages(window, LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_FLEET)));
    fleet::end_system();
    return status;
}
