// fleet/windows/start_privilege.cpp: on Windows nuv-fleet opens nothing
// privileged and has no capability to drop: the Winsock sweep tries port 80
// as any user may.
#include "fleet/start_privilege.h"

namespace fleet {

void drop_privileges_at_start() {}

void settle_privileges(bool, bool) {}

}  // namespace fleet
