// app/sequence.h: the upgrade sequence that follows start-up.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Warning, address and confirm screens, the device query between them,
// then the TFTP listener and the upgrade command(s). Returns 0 when the
// person stops or the device does not answer; on the way to an upgrade it
// does not return (the listener thread ends the process).
int run_upgrade_sequence(HINSTANCE instance);
