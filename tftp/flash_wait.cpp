// tftp/flash_wait.cpp: the wait while the device writes its flash, and its
// pace.
#include "tftp/flash_wait.h"

#include <cstdio>

#include "core/screen_window.h"
#include "core/upgrade_context.h"
#include "upgrader_ids.h"

namespace {

// The flash wait counts ticks of 32 ms; the tick count wraps at 2^27 with
// the millisecond counter.
constexpr DWORD kFlashTicks = 937;
constexpr DWORD kTickWrap = 1u << 27;
constexpr DWORD kTickMs = 32;

DWORD tick_count() { return timeGetTime() >> 5; }

}  // namespace

void wait_for_flash()
{
    DWORD start = tick_count();
    HWND screen = upgrade.upload_screen;
    SendDlgItemMessageA(screen, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, kFlashTicks));
    SendDlgItemMessageA(screen, IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
    char title[128];
    std::snprintf(title, sizeof title, "Updating %s Firmware to NUV@%s", served_image_name(),
                  upgrade.device_address_text);
    SetWindowTextA(screen, title);
    for (;;) {
        DWORD now = tick_count();
        if (now < start)
            now += kTickWrap;
        SendDlgItemMessageA(screen, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(now - start),
                            0);
        pump_screen(screen);
        if (now >= start + kFlashTicks)
            break;
        Sleep(kTickMs);
    }
    DestroyWindow(screen);
}
