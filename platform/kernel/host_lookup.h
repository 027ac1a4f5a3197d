// platform/kernel/host_lookup.h: the host-name lookup behind gethostbyname.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32.h"

// The IPv4 addresses of `name` (network byte order, in order), as Windows
// gives them: the test hook NUV_HOST_ADDRESSES when it is set, the
// addresses of the interfaces that are up for the PC's own name, the
// resolver for any other. 0, or the Winsock error of a failed lookup.
int host_addresses(const char *name, std::vector<uint32_t> *addresses);

// The host entry gethostbyname returns: one per thread, valid until the
// thread's next lookup, as Winsock's is.
winsock::hostent *make_host_entry(const char *name, const std::vector<uint32_t> &addresses);
