// tftp/requery.cpp: the device's information page asked again after the
// flash wait, and the pauses between the attempts.
#include "tftp/requery.h"

#include "common/device_contract.h"
#include "core/screen_window.h"
#include "core/trace.h"
#include "core/upgrade_context.h"
#include "http/runner.h"
#include "upgrader_ids.h"

namespace {

constexpr int kRequeryAttempts = 10;
// An attempt that fails sooner is followed by a pause up to this, so the
// ten attempts give a device slow to come back about 30 s more.
constexpr DWORD kRequerySpacingMs = 3000;
constexpr DWORD kPauseStepMs = 10;  // the bar moves once a step, as in an attempt

// Between two attempts the connecting screen stays up, its bar moving and
// its Cancel answered, until `spacing` ms have passed since `started`.
void pause_between_attempts(DWORD started, DWORD spacing)
{
    HWND screen = CreateDialogParamA(upgrade.instance, MAKEINTRESOURCEA(IDD_CONNECTING), nullptr,
                                     connecting_screen_proc, 0);
    ShowWindow(screen, SW_SHOWNORMAL);
    int position = 0;
    while (timeGetTime() - started < spacing) {
        pump_screen(screen);
        SendDlgItemMessageA(screen, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
        position = position == 100 ? 0 : position + 1;
        Sleep(kPauseStepMs);
    }
    DestroyWindow(screen);
}

}  // namespace

// The device asked is the one the person typed, which answered the page
// and took the command: the read request may have come from anywhere on
// the LAN, and a stranger who fetched the image must not get to answer
// for the device.
bool requery_device(const TftpSession &session)
{
    uint32_t device = upgrade.device_address;
    if (session.peer_address != device)
        trace("+++ the image went to %x; the device asked is %x\n", session.peer_address, device);
    for (int attempt = 0; attempt < kRequeryAttempts; ++attempt) {
        DWORD started = timeGetTime();
        if (run_device_request(upgrade.instance, session.local_address, kLocalPortBase, device,
                               kDevicePort, kDeviceInfoPage, upgrade.reply_buffer,
                               sizeof upgrade.reply_buffer - 1) > 0)
            return true;
        if (attempt + 1 < kRequeryAttempts)
            pause_between_attempts(started, kRequerySpacingMs);
    }
    return false;
}
