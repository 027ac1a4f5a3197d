// common/port_privilege.cpp: the start-up check of the TFTP ports' privilege,
// shared by the upgrader and nuv-fleet.
#include "common/port_privilege.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The errno of binding one UDP port on the wildcard address, 0 when it bound.
int bind_error(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return 0;
    return errno;
}

}  // namespace

PortVerdict check_tftp_ports()
{
    bool refused = false, in_use = false;
    for (int port = kFirstTftpPort; port <= kLastTftpPort; port++) {
        // A socket that bound cannot bind again: one socket per try.
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return PortVerdict::unknown;
        int error = bind_error(fd, port);
        ::close(fd);
        if (error == 0)
            return PortVerdict::usable;
        if (error == EACCES || error == EPERM)
            refused = true;
        else if (error == EADDRINUSE)
            in_use = true;
        else
            return PortVerdict::unknown;
    }
    if (refused)
        return PortVerdict::refused;
    return in_use ? PortVerdict::in_use : PortVerdict::unknown;
}

std::string port_privilege_advice(const std::string &program)
{
    return "The firmware is served over TFTP from a UDP port in 69 to 168, and this system\n"
           "lets only privileged programs use those ports. Run the program as root\n"
           "(sudo), or give it the one capability it needs, once, and run it as yourself:\n"
           "\n"
           "    sudo setcap cap_net_bind_service=+ep " +
           program +
           "\n"
           "\n"
           "(The Debian package nuv-upgrader does this when it is installed.)\n";
}

bool program_may_bind_ports(const std::string &program)
{
    // The attribute as the kernel keeps it (linux/capability.h, vfs_cap_data):
    // a little-endian word of revision and flags, then permitted and
    // inheritable words, the low 32 capabilities first.
    unsigned char data[24] = {};
    ssize_t n = ::getxattr(program.c_str(), "security.capability", data, sizeof data);
    if (n < 12)
        return false;
    auto word = [&](int at) {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 |
               static_cast<uint32_t>(data[at + 3]) << 24;
    };
    constexpr uint32_t kEffective = 0x000001;  // VFS_CAP_FLAGS_EFFECTIVE
    constexpr int kNetBindService = 10;        // CAP_NET_BIND_SERVICE
    return (word(0) & kEffective) != 0 && (word(4) >> kNetBindService & 1) != 0;
}
