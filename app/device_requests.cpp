// app/device_requests.cpp: the requests the upgrade sequence makes of the
// device: its information page, and the upgrade command.
#include "app/device_requests.h"

#include <cstdio>

#include "common/device_contract.h"
#include "core/trace.h"
#include "core/upgrade_context.h"
#include "http/runner.h"

namespace {

// One less than the reply buffer, so the terminating NUL always fits.
constexpr int32_t kReplyCapacity = static_cast<int32_t>(sizeof upgrade.reply_buffer) - 1;
constexpr int kUpgradeTargetSize = 128;

}  // namespace

int32_t request_device(HINSTANCE instance, const char *target)
{
    return run_device_request(instance, upgrade.local_address, kLocalPortBase,
                              upgrade.device_address, kDevicePort, target, upgrade.reply_buffer,
                              kReplyCapacity);
}

void send_upgrade_command(HINSTANCE instance, uint16_t port)
{
    char target[kUpgradeTargetSize];
    uint32_t a = upgrade.local_address;
    int length;
    {
        // The name is only replaced on this thread, but the lock keeps the
        // read of it in step with the rule for every use of the name.
        FileNameLock lock;
        length = snprintf(target, sizeof target, kUpgradeCommandFormat, (a >> 24) & 0xff,
                          (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, static_cast<unsigned>(port),
                          upgrade.tftp_file_name);
    }
    // A target that does not fit (it cannot: at most 59 characters) would
    // name a file the listener does not know; it is not sent cut.
    if (length < 0 || length >= static_cast<int>(sizeof target)) {
        trace("upgrade target too long: %d\n", length);
        return;
    }
    request_device(instance, target);
}
