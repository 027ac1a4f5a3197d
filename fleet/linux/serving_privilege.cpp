// fleet/linux/serving_privilege.cpp: the TFTP ports' privilege on Linux.
// Where this process may not bind them, a program with the capability of
// its own still may.
#include "fleet/serving_privilege.h"

#include "common/port_privilege.h"

namespace fleet {

bool may_serve_firmware(const std::string &program, std::string &why)
{
    if (check_tftp_ports() != PortVerdict::refused || program_may_bind_ports(program))
        return true;
    why = program + " cannot serve the firmware: permission denied.\n" +
          port_privilege_advice(program);
    return false;
}

}  // namespace fleet
