// core/socket_address.cpp: host-order IPv4 addresses and ports to Windows
// Sockets addresses and back.
#include "core/socket_address.h"

#include <cstring>

void fill_sockaddr(uint32_t address, uint16_t port, sockaddr_in *out)
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    out->sin_addr.s_addr = address == 0 ? INADDR_ANY : htonl(address);
}

void read_sockaddr(const sockaddr_in *in, uint32_t *address, uint16_t *port)
{
    *address = ntohl(in->sin_addr.s_addr);
    *port = ntohs(in->sin_port);
}
