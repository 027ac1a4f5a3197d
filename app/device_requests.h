// app/device_requests.h: the requests the upgrade sequence makes of the
// device the person typed: its information page, and the upgrade command
// that makes it fetch its firmware.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// One request of `target` from the PC address picked to the device's web
// port, through the runner behind the connecting screen; the reply lands
// in the context's buffer (and the page's texts in its device texts). The
// reply's byte count, 0 when the device did not answer.
int32_t request_device(HINSTANCE instance, const char *target);

// Tells the device to fetch tftp_file_name from local_address:port over
// TFTP. Whether the device answers is not looked at.
void send_upgrade_command(HINSTANCE instance, uint16_t port);
