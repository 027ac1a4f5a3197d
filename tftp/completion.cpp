// tftp/completion.cpp: what follows a transfer, in its order (the flash
// wait, the re-query, the version check), and the success screen.
#include "tftp/completion.h"

#include <cstdio>

#include "core/failure.h"
#include "core/screen_window.h"
#include "core/trace.h"
#include "core/upgrade_context.h"
#include "tftp/flash_wait.h"
#include "tftp/requery.h"
#include "tftp/version_check.h"
#include "upgrader_ids.h"

namespace {

constexpr char kNotVerified[] =
    "Upgrade Not Verified: No Response From NUV After Upload\r\n\r\nThe firmware was delivered, "
    "but the NUV did not answer afterwards, so its new version could not be checked.";

}  // namespace

void complete_upgrade(TftpSession *session, UploadOutcome outcome)
{
    wait_for_flash();
    if (outcome == UploadOutcome::failed) {
        show_failure("Upgrade Failed: Firmware Upload Incomplete");
        return;
    }
    int32_t mode = upgrade.target_mode.load();
    if (!requery_device(*session)) {
        // After the target image the run ends here: the person must not be
        // left wondering whether the upgrade worked. After a transition
        // image the second delivery still follows.
        if (mode != 0)
            show_failure(kNotVerified);
        return;
    }
    const FirmwareImage &served = served_image();
    trace("[%d]%s %s\n", mode, served.header.version, upgrade.device_info.software_version);
    if (!version_check_passes(upgrade.is_phone, served.header.version,
                              upgrade.device_info.software_version)) {
        show_failure("Upgrade Failed: Version not matching");
        return;
    }
    if (mode == 1)
        DialogBoxParamA(upgrade.instance, MAKEINTRESOURCEA(IDD_SUCCESS), nullptr,
                        success_dialog_proc, 0);
}

INT_PTR CALLBACK success_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        char caption[128];
        std::snprintf(caption, sizeof caption, "NUV@%s Upgrade Successful!",
                      upgrade.device_address_text);
        SetWindowTextA(dialog, caption);
        SetDlgItemTextA(
            dialog, IDC_SUCCESS_TEXT,
            "Your NUV has been successfully\r\nupgraded to the version shown\r\nbelow.");
        SetDlgItemTextA(dialog, IDC_SOFTWARE_VERSION, upgrade.device_info.software_version);
        center_window(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
