// fleet/linux/packet_socket.h: the neighbour pass's packet socket. Opening
// one needs CAP_NET_RAW; binding it to a link, sending and reading on it
// need nothing more. nuv-fleet opens it unbound at start, while it holds
// the capability (fleet/start_privilege.h), and binds it to each attached
// link in turn once the ranges are known.
#pragma once

#include <unistd.h>

namespace fleet {

// A packet socket closed when it goes out of scope, whichever way; one
// that is not `own` (a caller's) is left open.
class PacketSocket {
public:
    explicit PacketSocket(int fd, bool own = true) : fd_(fd), own_(own) {}
    ~PacketSocket()
    {
        if (own_ && fd_ >= 0)
            close(fd_);
    }
    PacketSocket(const PacketSocket &) = delete;
    PacketSocket &operator=(const PacketSocket &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
    bool own_;
};

// A packet socket for ARP that receives nothing until it is bound;
// non-blocking, closed on exec. -1 with errno (EPERM without the
// capability).
int open_arp_socket();

// Binds `fd` to the link of index `link` for ARP, with a filter that keeps
// only replies, and drops what an earlier binding left queued. False with
// errno when the link refuses it (gone, down).
bool bind_arp_socket(int fd, int link);

// The socket opened at start is held here until the sweep takes it.
void keep_start_packet_socket(int fd);

// Whether the neighbour pass can run: the socket opened at start is held,
// or this process may open one now (root that never dropped, in a test).
bool have_packet_socket();

// The socket opened at start, now the caller's to close; -1 when there was
// none (no capability) or it was taken or let go already.
int take_start_packet_socket();

}  // namespace fleet
