// fleet/linux/pc_route.cpp: asks the system which of the PC's addresses
// reaches a device, the same question the upgrader asks, so that each
// device is given an address on its own network.
#include "fleet/pc_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fleet {

namespace {

constexpr uint16_t kDevicePort = 80;

// Closes the descriptor when the lookup ends, whichever way it ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string pc_address_toward(const std::string &device)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    if (inet_pton(AF_INET, device.c_str(), &to.sin_addr) != 1)
        return "";
    Descriptor s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return "";
    // Connecting a UDP socket only fixes its peer: the system picks the
    // route and the source address, and sends nothing.
    if (connect(s.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        return "";
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(s.get(), reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        length != sizeof local || local.sin_family != AF_INET || local.sin_addr.s_addr == 0)
        return "";
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr)
        return "";
    return text;
}

}  // namespace fleet
