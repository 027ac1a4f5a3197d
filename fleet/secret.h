// fleet/secret.h: the password for the devices whose line gives none,
// taken from the environment (NUV_FLEET_PASSWORD) or asked once on the
// terminal without echo, so that it never has to stand in the list.
#pragma once

#include <string>

#include "fleet/device_list.h"

namespace fleet {

constexpr const char kPasswordVariable[] = "NUV_FLEET_PASSWORD";

enum class SecretResult { none, taken, bad, interrupted };

// NUV_FLEET_PASSWORD, when set: `taken` with the password, `bad` (with
// `why`) when it is empty or longer than the password box takes. The
// variable is removed from this process's environment either way, so no
// child inherits it.
SecretResult password_from_environment(std::string &password, std::string &why);

// Asks once on the controlling terminal (/dev/tty), echo off, and restores
// the terminal's modes before returning on every path: `interrupted` for a
// Ctrl-C (or SIGTERM, SIGHUP) while it asks, `bad` with `why` when there is
// no terminal or the answer cannot be used.
SecretResult ask_password_on_terminal(std::string &password, std::string &why);

// Gives `password` to each device whose line has none.
void fill_missing_passwords(DeviceList &list, const std::string &password);

}  // namespace fleet
