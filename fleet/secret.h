// fleet/secret.h: the password for the devices whose line gives none, so
// that it never has to stand in the list: what makes one usable, and its
// giving to those devices. Where it comes from (the environment, or asked
// once without echo) is each system's (password_source.h).
#pragma once

#include <string>

#include "fleet/device_list.h"

namespace fleet {

constexpr const char kPasswordVariable[] = "NUV_FLEET_PASSWORD";

enum class SecretResult { none, taken, bad, interrupted };

// Whether the program's password box takes `password`: not empty, at most
// kPasswordLimit characters, no control character. `why` otherwise.
bool usable_password(const std::string &password, std::string &why);

// What a password read from `source` (the variable's name, or
// "--ask-password") comes to: nothing when the reading was interrupted,
// refused with `why` naming the source when the box would not take it,
// taken into `password` otherwise.
SecretResult take_password(const std::string &answer, const char *source, bool interrupted,
                           std::string &password, std::string &why);

// Gives `password` to each device whose line has none.
void fill_missing_passwords(DeviceList &list, const std::string &password);

}  // namespace fleet
