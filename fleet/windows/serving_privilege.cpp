// fleet/windows/serving_privilege.cpp: Windows reserves no port below 1024:
// the upgraders serve TFTP from port 69 up as any user. (Windows Firewall
// may still ask about each program once; that is the person's to answer.)
#include "fleet/serving_privilege.h"

namespace fleet {

bool may_serve_firmware(const std::string &, std::string &) { return true; }

}  // namespace fleet
