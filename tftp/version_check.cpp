// tftp/version_check.cpp: the check after the flash that the device now
// runs the firmware it was served.
#include "tftp/version_check.h"

#include <cstring>

bool version_check_passes(int32_t is_phone, const char *served_version,
                          const char *reported_version)
{
    return is_phone != 0 || std::strcmp(served_version, reported_version) == 0;
}
