// tftp/version_check.h: the check after the flash that the device now runs
// the firmware it was served.
#pragma once

#include <cstdint>

// Whether the device counts as running the served image: an adapter
// (`is_phone` 0) when the software version it reports now is exactly the
// version text of the served image's header; a phone always, as phones are
// not checked.
bool version_check_passes(int32_t is_phone, const char *served_version,
                          const char *reported_version);
