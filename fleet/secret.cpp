// fleet/secret.cpp: what the program's password box takes, and the password
// given to the devices whose line has none.
#include "fleet/secret.h"

namespace fleet {

// The checks run in order (empty, then length in bytes against kPasswordLimit, then each byte),
// and the first one that fails sets `why`.
bool usable_password(const std::string &password, std::string &why)
{
    if (password.empty()) {
        why = "the password is empty";
        return false;
    }
    if (password.size() > kPasswordLimit) {
        why = "the password is longer than the program's box takes (" +
              std::to_string(kPasswordLimit) + " characters)";
        return false;
    }
    for (char c : password)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            why = "the password holds a control character";
            return false;
        }
    return true;
}

SecretResult take_password(const std::string &answer, const char *source, bool interrupted,
                           std::string &password, std::string &why)
{
    // An interrupted read wins: the answer is not checked and `password` keeps what it held.
    if (interrupted) {
        why = "interrupted: nothing was started";
        return SecretResult::interrupted;
    }
    if (!usable_password(answer, why)) {
        // The source leads the reason, e.g. "NUV_FLEET_PASSWORD: the password is empty".
        why = std::string(source) + ": " + why;
        return SecretResult::bad;
    }
    password = answer;
    return SecretResult::taken;
}

void fill_missing_passwords(DeviceList &list, const std::string &password)
{
    for (DeviceEntry &e : list.devices)
        if (!e.has_password) {
            e.has_password = true;
            e.password = password;
        }
}

}  // namespace fleet
