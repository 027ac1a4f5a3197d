// simulator/udp_socket.h: the simulated device's UDP sockets and
// the addresses it prints, apart from what the fetch sends through them.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace sim {

// "A.B.C.D:PORT".
std::string address_text(const sockaddr_in &a);
// An IPv4 socket address from a host-order address and port.
sockaddr_in make_address(uint32_t host, uint16_t port);
bool is_loopback(uint32_t host);  // host order
// A non-blocking UDP socket on the device's own address and a free port;
// -1 and `why` when none could be made. `text` is its address:port.
int open_udp(uint32_t host, std::string &text, std::string &why);

}  // namespace sim
