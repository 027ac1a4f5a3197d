// core/socket_address.h: host-order IPv4 addresses and ports to Windows
// Sockets addresses and back, for the HTTP client and the TFTP server.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Host-order IPv4 address and port to a socket address (0: any address),
// and back.
void fill_sockaddr(uint32_t address, uint16_t port, sockaddr_in *out);
void read_sockaddr(const sockaddr_in *in, uint32_t *address, uint16_t *port);
