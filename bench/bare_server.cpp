// bench/bare_server.cpp: the benchmarks' yardstick: a TFTP server that does
// nothing but the lock-step loop (a blocking receive, a send), so that its
// time and CPU per delivery are what any server of one file in lock step
// can reach on this machine.
//
// It answers a read request for any name with the one file it was given,
// on the socket the request came in on, as the upgrader does: a request
// with options gets the upgrader's OACK (tsize, timeout 5, and blksize
// when asked, granted up to 1428); one without gets DATA 1. It never
// grants a window. A second of silence resends the packet in flight, five
// give up the transfer; the process ends by itself after --max-seconds.
//
// Usage: nuv-bench-bare ADDRESS PORT FILE [MAX_SECONDS]
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/tftp_fields.h"
#include "common/tftp_packets.h"

namespace {

constexpr int kLargestBlock = 1428;
constexpr size_t kMostBlocks = 65535;
constexpr int kTries = 5;

// What a read request asks for: whether it has options, and the block size
// it gets (512 unless a usable blksize is asked and the file still fits).
struct Request {
    bool options = false;
    bool blksize = false;
    size_t block_size = 512;
};

Request read_request(const char *packet, size_t length, size_t file_size)
{
    Request request;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(packet);
    size_t at = 2;
    std::string file_name, mode;
    TftpOptionList options;
    if (!read_tftp_text(bytes, length, at, file_name) || !read_tftp_text(bytes, length, at, mode))
        return request;
    if (!read_tftp_options(bytes, length, at, options))
        options.pop_back();  // a pair cut short by the datagram's end is none
    for (const auto &[name, value] : options) {
        request.options = true;
        long asked = std::strtol(value.c_str(), nullptr, 10);
        if (strcasecmp(name.c_str(), "blksize") == 0 && asked >= 8 && !request.blksize) {
            size_t size = asked < kLargestBlock ? static_cast<size_t>(asked) : kLargestBlock;
            if (file_size / size + 1 <= kMostBlocks) {
                request.blksize = true;
                request.block_size = size;
            }
        }
    }
    return request;
}

// Appends "name\0value\0" within `capacity`; the new length.
size_t append_option(char *packet, size_t length, size_t capacity, const char *name, size_t value)
{
    int n = std::snprintf(packet + length, capacity - length, "%s%c%zu", name, '\0', value);
    if (n < 0 || static_cast<size_t>(n) + 1 > capacity - length)
        return length;
    return length + static_cast<size_t>(n) + 1;
}

// Sends `packet` until `peer` acknowledges `block`; false after kTries
// seconds of silence. Another ACK or a stranger's datagram is dropped.
bool send_until_acked(int fd, const char *packet, size_t length, unsigned block,
                      const sockaddr_in &peer)
{
    for (int tries = 0; tries < kTries; ++tries) {
        sendto(fd, packet, length, 0, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
        for (;;) {
            char reply[4 + kLargestBlock];
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from),
                                 &from_length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (from.sin_addr.s_addr == peer.sin_addr.s_addr && from.sin_port == peer.sin_port &&
                n >= 4 && load_be16(reply) == kTftpAck &&
                load_be16(reply + 2) == static_cast<uint16_t>(block))
                return true;
        }
    }
    return false;
}

void serve(int fd, const std::vector<char> &file, const sockaddr_in &peer, const Request &request)
{
    char packet[4 + kLargestBlock];
    if (request.options) {
        store_be16(packet, kTftpOack);
        size_t length = append_option(packet, 2, sizeof packet, "tsize", file.size());
        length = append_option(packet, length, sizeof packet, "timeout", 5);
        if (request.blksize)
            length = append_option(packet, length, sizeof packet, "blksize", request.block_size);
        if (!send_until_acked(fd, packet, length, 0, peer))
            return;
    }
    size_t blocks = file.size() / request.block_size + 1;
    for (size_t block = 1; block <= blocks; ++block) {
        size_t offset = (block - 1) * request.block_size;
        size_t count = block == blocks ? file.size() - offset : request.block_size;
        store_be16(packet, kTftpData);
        store_be16(packet + 2, static_cast<uint16_t>(block & 0xffff));
        std::memcpy(packet + 4, file.data() + offset, count);
        if (!send_until_acked(fd, packet, 4 + count, static_cast<unsigned>(block), peer))
            return;
    }
}

bool read_file(const char *path, std::vector<char> &bytes)
{
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool good = std::ferror(f) == 0;
    std::fclose(f);
    return good;
}

int open_socket(const char *address, const char *port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval second{1, 0};
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        return -1;
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: nuv-bench-bare ADDRESS PORT FILE [MAX_SECONDS]\n");
        return 2;
    }
    std::vector<char> file;
    if (!read_file(argv[3], file)) {
        std::fprintf(stderr, "nuv-bench-bare: cannot read %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    int fd = open_socket(argv[1], argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "nuv-bench-bare: cannot listen on %s:%s: %s\n", argv[1], argv[2],
                     std::strerror(errno));
        return 1;
    }
    // SIGALRM's default action ends the process: the loop below needs no
    // clock of its own.
    alarm(argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 600);
    std::printf("listening on %s:%s\n", argv[1], argv[2]);
    std::fflush(stdout);
    for (;;) {
        char packet[4 + kLargestBlock];
        sockaddr_in peer{};
        socklen_t peer_length = sizeof peer;
        ssize_t n = recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&peer),
                             &peer_length);
        if (n >= 4 && load_be16(packet) == kTftpRrq)
            serve(fd, file, peer, read_request(packet, static_cast<size_t>(n), file.size()));
    }
}
