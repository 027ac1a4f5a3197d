// common/route_lookup.cpp: asks the system which of this PC's addresses it
// would use toward a device.
//
// common/ sits below the upgrader's platform layer and serves nuv-fleet
// too, so this file speaks to the system itself: Winsock 2 in the Windows
// build, BSD sockets elsewhere. The two differ only in the socket's type,
// its closing and the type of an address length.
#include "common/route_lookup.h"

#include "common/device_contract.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using AddressLength = int;
SOCKET open_udp_socket() { return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }
void close_socket(SOCKET s) { closesocket(s); }
#else
using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
using AddressLength = socklen_t;
// Close-on-exec, as every descriptor of nuv-fleet, whose children must
// not inherit one.
SOCKET open_udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }
void close_socket(SOCKET s) { close(s); }
#endif

// Closes the socket when the lookup ends, whichever way it ends.
class LookupSocket {
public:
    LookupSocket() : s_(open_udp_socket()) {}
    ~LookupSocket()
    {
        if (s_ != INVALID_SOCKET)
            close_socket(s_);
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
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    to.sin_addr.s_addr = htonl(device);
    if (connect(s.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        return 0;
    sockaddr_in local{};
    AddressLength length = sizeof local;
    if (getsockname(s.get(), reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        length < static_cast<AddressLength>(sizeof local) || local.sin_family != AF_INET)
        return 0;
    return ntohl(local.sin_addr.s_addr);
}
