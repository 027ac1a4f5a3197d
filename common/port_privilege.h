// common/port_privilege.h: can this process serve TFTP at all? The
// upgrader's listener takes the first free UDP port from 69 to 168, all of
// them privileged on most systems; the question is asked once at start, so
// that a user without the privilege hears it before any screen, not after
// the whole wizard.
#pragma once

#include <string>

constexpr int kFirstTftpPort = 69;
constexpr int kLastTftpPort = 168;

enum class PortVerdict {
    usable,   // a port of the range could be bound (it was let go again)
    in_use,   // every port is taken: the listener will say so itself
    refused,  // the system refuses the ports for lack of privilege
    unknown,  // no socket, or another error: left to the listener
};

// Tries the ports from the first to the last on the wildcard address and
// stops at the first that binds. Privilege is the verdict only when no
// port bound and at least one was refused for it (EACCES or EPERM).
PortVerdict check_tftp_ports();

// What a person is told when the verdict is `refused`: run as root, or
// give `program` (the upgrader's path) the one capability it needs.
// Several lines, the last ending in a newline.
std::string port_privilege_advice(const std::string &program);

// True when the file `program` carries cap_net_bind_service in its
// permitted and effective sets (setcap cap_net_bind_service=+ep): run by
// anyone, it may bind the ports even where its caller may not.
bool program_may_bind_ports(const std::string &program);
