// fleet/windows/pc_route.cpp: the PC address Windows would send from to a
// device, asked as on Linux and as the upgrader asks it: a UDP socket
// connected to the device's port 80 is asked its own name. Winsock 2,
// started by the program.
#include "fleet/pc_route.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "common/ipv4.h"

namespace fleet {

namespace {

constexpr std::uint16_t kDevicePort = 80;

// Closes the socket when the lookup ends, whichever way it ends.
class Socket {
public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket()
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

}  // namespace

std::string pc_address_toward(const std::string &device)
{
    std::uint32_t address = 0;
    if (!parse_ipv4(device, address))
        return "";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    to.sin_addr.s_addr = htonl(address);
    Socket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (s.get() == INVALID_SOCKET)
        return "";
    // Connecting a UDP socket only fixes its peer: the system picks the
    // route and the source address, and sends nothing.
    if (connect(s.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        return "";
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(s.get(), reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        length != sizeof local || local.sin_family != AF_INET || local.sin_addr.s_addr == 0)
        return "";
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr)
        return "";
    return text;
}

}  // namespace fleet
