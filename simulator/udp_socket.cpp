// simulator/udp_socket.cpp: the simulated device's UDP sockets.
#include "simulator/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

std::string address_text(const sockaddr_in &a)
{
    // Starts as "?" so a failed conversion still yields "?:port"; the port is turned from network
    // to host order.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

sockaddr_in make_address(uint32_t host, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return a;
}

// The address is in host order, so the top byte is the first octet: any 127.x.x.x counts.
bool is_loopback(uint32_t host) { return (host >> 24) == 127; }

int open_udp(uint32_t host, std::string &text, std::string &why)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        return -1;
    }
    // Port 0 lets the kernel choose; getsockname then reads back the chosen port so `text` shows
    // the real one. On either failure the descriptor is closed before returning -1.
    sockaddr_in local = make_address(host, 0);
    socklen_t length = sizeof local;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        why = std::string("cannot bind a UDP socket: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    text = address_text(local);
    return fd;
}

}  // namespace sim
