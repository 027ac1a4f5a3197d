// app/route_lookup.cpp: asks the system which of this PC's addresses it
// would use toward the device, so that the address screen can offer it when
// the one picked is on another network.
#include "app/route_lookup.h"

#include "core/socket_address.h"
#include "platform/win32.h"

namespace {

constexpr uint16_t kDevicePort = 80;

// Closes the socket when the lookup ends, whichever way it ends.
class LookupSocket {
public:
    LookupSocket() : s_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
    ~LookupSocket()
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
    }
    LookupSocket(const LookupSocket &) = delete;
    LookupSocket &operator=(const LookupSocket &) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

}  // namespace

uint32_t local_address_toward(uint32_t device)
{
    LookupSocket s;
    if (s.get() == INVALID_SOCKET)
        return 0;
    // Connecting a UDP socket only fixes its peer: the system picks the
    // route and the source address, and sends nothing.
    sockaddr_in to;
    fill_sockaddr(device, kDevicePort, &to);
    if (connect(s.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) == SOCKET_ERROR)
        return 0;
    sockaddr_in local;
    int length = sizeof local;
    if (getsockname(s.get(), reinterpret_cast<sockaddr *>(&local), &length) == SOCKET_ERROR ||
        length < static_cast<int>(sizeof local) || local.sin_family != AF_INET)
        return 0;
    uint32_t address;
    uint16_t port;
    read_sockaddr(&local, &address, &port);
    return address;
}

int offered_local_address(const uint32_t *listed, int count, uint32_t selected, uint32_t toward)
{
    if (toward == 0 || toward == selected)
        return -1;
    for (int i = 0; i < count && listed[i] != 0; ++i)
        if (listed[i] == toward)
            return i;
    return -1;
}
