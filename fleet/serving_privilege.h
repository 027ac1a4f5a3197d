// fleet/serving_privilege.h: whether the upgraders may serve the firmware
// (TFTP, from port 69 up), checked once before an upgrade's first device,
// per system: on Linux ports below 1024 need a privilege; on Windows they
// need none.
#pragma once

#include <string>

namespace fleet {

// False with `why` (the program, the refusal and what to do about it) when
// `program` may not serve from the ports it needs.
bool may_serve_firmware(const std::string &program, std::string &why);

}  // namespace fleet
