// tests/tftp/udp_peer.cpp: the test's UDP socket, on POSIX sockets.
#include "tests/tftp/udp_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace udp_peer {

namespace {

// Fills an IPv4 address with the port converted to network byte order by htons and the dotted text
// parsed by inet_pton; the struct starts zeroed, so the fields not set here are zero.
sockaddr_in address_of(const std::string &address, uint16_t port)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &out.sin_addr);
    return out;
}

}  // namespace

Socket::Socket(const std::string &address, uint16_t port)
{
    // SOCK_CLOEXEC closes the descriptor in any program the test process executes, so a child
    // never holds the test's port.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // On failure fd_ stays negative and bound_ stays false, so bound() reports it and the
    // destructor has nothing to close.
    if (fd_ < 0)
        return;
    sockaddr_in local = address_of(address, port);
    // A failed bind leaves fd_ open but bound_ false; the destructor still closes it.
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return;
    // Reads back the address the kernel actually bound, so when port 0 was asked for, port()
    // reports the free port it chose.
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length);
    port_ = ntohs(local.sin_port);
    bound_ = true;
}

Socket::~Socket()
{
    // Closes only a descriptor that socket() returned.
    if (fd_ >= 0)
        ::close(fd_);
}

void Socket::send(const std::string &address, uint16_t port, const std::string &bytes)
{
    sockaddr_in to = address_of(address, port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

bool Socket::receive(Datagram &out, int limit_ms)
{
    // Waiting with poll first means recvfrom below finds a datagram ready, so receive never blocks
    // past limit_ms.
    pollfd watched{fd_, POLLIN, 0};
    int ready;
    // A signal interrupting poll restarts it with the full limit again.
    do
        ready = ::poll(&watched, 1, limit_ms);
    while (ready < 0 && errno == EINTR);
    // Zero means the limit passed and a negative value an error; both return false and leave out
    // unchanged.
    if (ready <= 0)
        return false;
    // Larger than any IPv4 UDP payload, so recvfrom never cuts a datagram short.
    char buffer[70000];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                           &from_length);
    if (n < 0)
        return false;
    out.bytes.assign(buffer, static_cast<size_t>(n));
    out.from_port = ntohs(from.sin_port);
    // Starts empty, so from_address is empty if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    out.from_address = text;
    return true;
}

std::string read_request(const std::string &name, const std::string &mode,
                         const std::vector<std::string> &options)
{
    // The explicit length of 2 keeps both bytes of opcode 1, big-endian, because the literal
    // starts with a NUL.
    std::string packet("\0\1", 2);
    packet += name;
    packet += '\0';
    packet += mode;
    packet += '\0';
    // Options go as alternating name and value strings, each NUL-terminated; the defaults give
    // tsize, 0, timeout, 5.
    for (const std::string &option : options) {
        packet += option;
        packet += '\0';
    }
    return packet;
}

std::string ack(uint16_t block)
{
    // Opcode 4, then the block number high byte first: block 258 gives the bytes 0, 4, 1, 2.
    std::string packet("\0\4", 2);
    packet += static_cast<char>(block >> 8);
    packet += static_cast<char>(block & 0xff);
    return packet;
}

uint16_t opcode_of(const std::string &packet)
{
    if (packet.size() < 2)
        return 0xffff;
    // Each byte is made unsigned before shifting, so a byte of 0x80 or more is not sign-extended
    // into the result.
    return static_cast<uint16_t>((static_cast<unsigned char>(packet[0]) << 8) |
                                 static_cast<unsigned char>(packet[1]));
}

uint16_t block_of(const std::string &packet)
{
    if (packet.size() < 4)
        return 0xffff;
    return static_cast<uint16_t>((static_cast<unsigned char>(packet[2]) << 8) |
                                 static_cast<unsigned char>(packet[3]));
}

}  // namespace udp_peer
