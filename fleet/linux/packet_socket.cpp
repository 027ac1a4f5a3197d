// fleet/linux/packet_socket.cpp: the ARP packet socket opened unbound and
// bound later, with the filter that keeps only replies.
#include "fleet/linux/packet_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/arp_packet.h"

namespace fleet {

namespace {

// Room for the answers of a whole burst of live hosts between two reads.
constexpr int kReceiveBuffer = 1 << 20;

int start_socket = -1;

// On a busy LAN most ARP frames are other hosts' requests: the kernel
// drops every frame but a reply before it reaches the socket. Without the
// filter the reader still takes only replies, with more wake-ups.
void keep_only_replies(int fd)
{
    static sock_filter replies[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),  // the operation, after the address lengths
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArpReply, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),  // the whole frame
        BPF_STMT(BPF_RET | BPF_K, 0),       // nothing of it
    };
    sock_fprog program{static_cast<unsigned short>(sizeof replies / sizeof replies[0]), replies};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

}  // namespace

int open_arp_socket()
{
    // Protocol 0: no frame is queued before bind_arp_socket names ARP.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int size = kReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    keep_only_replies(fd);
    return fd;
}

bool bind_arp_socket(int fd, int link)
{
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ARP);
    at.sll_ifindex = link;
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        return false;
    // Replies of an earlier link's pass, still queued, belong to none of
    // this one's; a bounded drain, each read takes one frame.
    unsigned char frame[64];
    for (int left = 4096; left > 0 && recv(fd, frame, sizeof frame, MSG_DONTWAIT) >= 0; --left) {
    }
    return true;
}

void keep_start_packet_socket(int fd)
{
    if (start_socket >= 0)
        close(start_socket);
    start_socket = fd;
}

bool have_packet_socket()
{
    if (start_socket >= 0)
        return true;
    int fd = open_arp_socket();
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int take_start_packet_socket()
{
    int fd = start_socket;
    start_socket = -1;
    return fd;
}

}  // namespace fleet
