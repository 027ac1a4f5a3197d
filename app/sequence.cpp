// app/sequence.cpp: the upgrade sequence: the order of the screens, the
// device's page, the listener and the upgrade command(s).
#include "app/sequence.h"

#include "app/device_requests.h"
#include "app/screens.h"
#include "common/device_contract.h"
#include "core/failure.h"
#include "core/upgrade_context.h"
#include "tftp/listener.h"
#include "upgrader_ids.h"

namespace {

constexpr const char kNoResponseText[] = "Upgrade Failed: No Response From NUV";
constexpr DWORD kPollMilliseconds = 10;

INT_PTR show_screen(HINSTANCE instance, int template_id, DLGPROC proc)
{
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(template_id), nullptr, proc, 0);
}

// From here on the process ends on another thread: the listener's after
// the transfer, or a failure or Cancel on the TFTP side. Nothing is left
// for this thread to look at, so it sleeps without waking.
[[noreturn]] void sleep_for_ever()
{
    for (;;)
        Sleep(INFINITE);
}

}  // namespace

int run_upgrade_sequence(HINSTANCE instance)
{
    if (show_screen(instance, IDD_WARNING, warning_screen_proc) != 1)
        return 0;
    int address_screen = upgrade.is_phone != 0 ? IDD_PHONE_ADDRESS : IDD_ADAPTER_ADDRESS;
    if (show_screen(instance, address_screen, address_screen_proc) != 1)
        return 0;
    if (upgrade.device_address == 0)
        return 0;

    // Any reply counts as an answer; the confirm screen shows what could
    // be read from it.
    if (request_device(instance, kDeviceInfoPage) <= 0) {
        show_failure(kNoResponseText);
        return 0;
    }

    int confirm_screen = upgrade.target_mode.load() != 0 ? IDD_CONFIRM : IDD_TRANSITION_CONFIRM;
    if (show_screen(instance, confirm_screen, confirm_screen_proc) != 1) {
        show_failure(kUserAbortText);
        return 0;
    }

    uint16_t port = start_tftp_listener(upgrade.local_address);
    send_upgrade_command(instance, port);
    if (upgrade.target_mode.load() == 1)
        sleep_for_ever();

    // Transition build: the command above asked for the transition image.
    // Once the listener has served it, the device is sent for the target
    // image under a new name, on the same port.
    while (upgrade.target_mode.load() != 1)
        Sleep(kPollMilliseconds);
    draw_tftp_file_name(1);
    send_upgrade_command(instance, port);
    sleep_for_ever();
}
