// fleet/password_source.h: where the password of the devices whose line
// gives none comes from, per system: the environment (NUV_FLEET_PASSWORD),
// or the person, asked once at the terminal or console without echo.
#pragma once

#include <string>

#include "fleet/secret.h"

namespace fleet {

// NUV_FLEET_PASSWORD, when set: `taken` with the password, `bad` (with
// `why`) when it is not usable (secret.h). The variable is removed from
// this process's environment either way, so no child inherits it.
SecretResult password_from_environment(std::string &password, std::string &why);

// Asks once at the terminal (Linux: /dev/tty; Windows: the console), echo
// off, and puts its modes back before returning on every path:
// `interrupted` for a Ctrl-C (on Linux also SIGTERM, SIGHUP) while it asks,
// `bad` with `why` when there is no terminal or the answer cannot be used.
SecretResult ask_password_on_terminal(std::string &password, std::string &why);

}  // namespace fleet
