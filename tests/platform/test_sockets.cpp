// tests/platform/test_sockets.cpp: unit tests of the native Windows Sockets 1.1.
//
// Everything on loopback: this file's tests use 127.0.9.1 to 127.0.9.44
// with ports 40900 to 40999, each test its own address and ports, so they
// can run side by side with each other and with other test programs.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kernel_test_support.h"

#ifndef NUV_EXIT_PROBE
#error "NUV_EXIT_PROBE (the path of exit_probe) must be defined by the build"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Shifts the fixed parts into place. For example, loopback(2) is 0x7F000902. Values of last above
// 255 would spill into the third byte.
uint32_t loopback(int last)
{  // 127.0.9.last, host order
    return (127u << 24) | (9u << 8) | static_cast<uint32_t>(last);
}

// Takes both values in host order and stores them in network order. The structure is zeroed first
// so sin_zero and any padding hold no garbage.
sockaddr_in address_of(uint32_t host_address, uint16_t port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host_address);
    return address;
}

const sockaddr *as_sockaddr(const sockaddr_in &address)
{
    return reinterpret_cast<const sockaddr *>(&address);
}

// Starts Winsock 1.1 for each test, and in TearDown closes every socket opened through
// open_socket.
class Winsock : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override
    {
        // Entries that forget set to INVALID_SOCKET are passed to closesocket as well. That
        // failure is ignored.
        for (SOCKET s : sockets_)
            closesocket(s);
    }
    // A socket closed at the end of the test, bound when `port` is not 0.
    SOCKET open_socket(int type, uint32_t host_address = 0, uint16_t port = 0)
    {
        // EXPECT rather than ASSERT, because the helper returns a value. On failure the test goes
        // on with INVALID_SOCKET, which is not tracked.
        SOCKET s = socket(AF_INET, type, 0);
        EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
        if (s == INVALID_SOCKET)
            return s;
        sockets_.push_back(s);
        if (port != 0) {
            sockaddr_in address = address_of(host_address, port);
            // A failed bind is reported, but the socket is still returned and still closed at the
            // end.
            EXPECT_EQ(bind(s, as_sockaddr(address), sizeof address), 0) << WSAGetLastError();
        }
        return s;
    }
    // For sockets a test closes itself. Without it, TearDown would close the number a second time,
    // and the system may by then have handed that number to a new socket.
    void forget(SOCKET s)
    {
        for (SOCKET &kept : sockets_)
            if (kept == s)
                kept = INVALID_SOCKET;
    }

private:
    std::vector<SOCKET> sockets_;
};

void set_nonblocking(SOCKET s)
{
    u_long on = 1;
    // A failed ASSERT here only returns from this helper. The calling test goes on running.
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0) << WSAGetLastError();
}

// A non-blocking receive retried while it would block, for at most 5 s;
// the result and last error of the first call that did not.
struct Received {
    // The last return value of recvfrom: a byte count, 0 for an empty datagram, or SOCKET_ERROR.
    int result = 0;
    // WSAGetLastError read right after that call. Because it was cleared just before, a 0 here
    // means the call set nothing.
    int error = 0;
    // Filled only when result is positive.
    std::string bytes;
    sockaddr_in from{};
    // The length recvfrom wrote back, so 16 once a sockaddr_in was filled.
    int from_length = 0;
};

// Repeats recvfrom while it fails with WSAEWOULDBLOCK, sleeping 1 ms between tries. It stops at
// the first other outcome or after 5 s. After a timeout, the result and error are those of the
// last would-block try.
Received receive_within(SOCKET s, int capacity, int flags = 0)
{
    Received received;
    // One byte longer than the capacity passed to recvfrom, and filled with a fixed byte rather
    // than zeros.
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '\x55');
    Clock::time_point begin = Clock::now();
    for (;;) {
        // Reset on every try, because a call may have changed it.
        received.from_length = sizeof received.from;
        // Cleared so that an error from an earlier call cannot pass for this one's.
        WSASetLastError(0);
        received.result =
            recvfrom(s, buffer.data(), capacity, flags,
                     reinterpret_cast<sockaddr *>(&received.from), &received.from_length);
        received.error = WSAGetLastError();
        if (received.result != SOCKET_ERROR || received.error != WSAEWOULDBLOCK ||
            Clock::now() - begin > std::chrono::seconds(5))
            break;
        Sleep(1);
    }
    // An empty datagram (0) and an error both leave bytes empty.
    if (received.result > 0)
        received.bytes.assign(buffer.data(), static_cast<size_t>(received.result));
    return received;
}

// Byte i is (i * 7 + seed) & 0xff. For example, seed 1 gives 1, 8, 15, and so on, so datagrams
// sent with different seeds differ.
std::string pattern(size_t length, int seed)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
    return text;
}

// ---- start-up and errors -------------------------------------------------------

TEST(WinsockStartup, CallsBeforeWSAStartupFailWithNotInitialised)
{
    // A fresh process: this test program has long since started Winsock.
    ChildResult probe = run_child(NUV_EXIT_PROBE, {"winsock-before-startup"}, {}, 20000);
    // started covers the spawn itself, and exited an end that was not by signal. Either failure
    // prints the child's error text.
    ASSERT_TRUE(probe.started) << probe.error;
    ASSERT_TRUE(probe.exited) << probe.err;
    EXPECT_EQ(probe.exit_status, 0);
    // Every call made before startup fails with one and the same error. WSAStartup then succeeds
    // with version 0101, after which a socket can be made and closed.
    EXPECT_EQ(probe.out,
              "socket invalid 10093\n"
              "bind -1 10093\n"
              "recv -1 10093\n"
              "closesocket -1 10093\n"
              "gethostname -1 10093\n"
              "gethostbyname null 10093\n"
              "WSAStartup 0 0101\n"
              "socket valid\n"
              "closesocket 0\n");
}

TEST(WinsockStartup, VersionOnePointOneIsGiven)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    // Both the version given and the highest version are 1.1.
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(1, 1));
    // Asking for a newer version still succeeds, but gives 1.1.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1)) << "the highest version there is";
    // A version below 1.1 is refused, and a null WSADATA is a fault.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);
}

TEST(WinsockStartup, TheLastErrorBelongsToTheThread)
{
    // Only this thread's value is set. The new thread must start from 0, and its own
    // WSAEWOULDBLOCK must not show up here.
    WSASetLastError(1234);
    int seen_there = -1;
    std::thread other([&seen_there] {
        seen_there = WSAGetLastError();
        WSASetLastError(WSAEWOULDBLOCK);
    });
    other.join();
    EXPECT_EQ(seen_there, 0);
    EXPECT_EQ(WSAGetLastError(), 1234);
}

TEST(WinsockStartup, ByteOrderIsNetworkOrder)
{
    // In network order the most significant byte comes first. So 0x1234 lies as 12 34, and
    // 0x7f000901 lies as 127, 0, 9, 1.
    uint16_t port = htons(0x1234);
    uint32_t address = htonl(0x7f000901u);
    unsigned char bytes[4];
    std::memcpy(bytes, &port, 2);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    std::memcpy(bytes, &address, 4);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 9);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(ntohs(port), 0x1234);
    EXPECT_EQ(ntohl(address), 0x7f000901u);
}

// ---- UDP -------------------------------------------------------------------------

TEST_F(Winsock, EmptyNonBlockingUdpReceiveWouldBlock)
{
    SOCKET s = open_socket(SOCK_DGRAM, loopback(1), 40901);
    set_nonblocking(s);
    char buffer[1024];
    sockaddr_in from;
    int from_length = sizeof from;
    WSASetLastError(0);
    // An empty non-blocking socket gives WSAEWOULDBLOCK from both recvfrom and recv.
    EXPECT_EQ(recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                       &from_length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    WSASetLastError(0);
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(Winsock, DatagramLongerThanTheBufferIsAnErrorAndIsConsumed)
{
    SOCKET receiver = open_socket(SOCK_DGRAM, loopback(2), 40902);
    SOCKET sender = open_socket(SOCK_DGRAM, loopback(2), 40912);
    set_nonblocking(receiver);
    sockaddr_in to = address_of(loopback(2), 40902);
    // Four datagrams are queued in order: 100 bytes, 10 bytes, an empty one, and exactly 50 bytes.
    // Each is then read into a 50-byte buffer.
    const std::string long_one = pattern(100, 1), short_one = pattern(10, 2),
                      exact_one = pattern(50, 3);
    ASSERT_EQ(sendto(sender, long_one.data(), 100, 0, as_sockaddr(to), sizeof to), 100);
    ASSERT_EQ(sendto(sender, short_one.data(), 10, 0, as_sockaddr(to), sizeof to), 10);
    ASSERT_EQ(sendto(sender, "", 0, 0, as_sockaddr(to), sizeof to), 0);
    ASSERT_EQ(sendto(sender, exact_one.data(), 50, 0, as_sockaddr(to), sizeof to), 50);

    // The 100-byte datagram does not fit in 50 bytes. Instead of handing back the first 50 bytes,
    // the receive fails with WSAEMSGSIZE.
    Received cut = receive_within(receiver, 50);
    EXPECT_EQ(cut.result, SOCKET_ERROR) << "not a cut datagram passed off as whole";
    EXPECT_EQ(cut.error, WSAEMSGSIZE);

    Received whole = receive_within(receiver, 50);
    EXPECT_EQ(whole.result, 10) << "the long datagram is gone; the next comes whole";
    EXPECT_EQ(whole.bytes, short_one);
    // 16 is sizeof(sockaddr_in). The sender's address and port come from its bind.
    EXPECT_EQ(whole.from_length, 16);
    EXPECT_EQ(ntohl(whole.from.sin_addr.s_addr), loopback(2));
    EXPECT_EQ(ntohs(whole.from.sin_port), 40912);
    EXPECT_EQ(whole.from.sin_family, AF_INET);

    Received empty = receive_within(receiver, 50);
    EXPECT_EQ(empty.result, 0) << "a zero-length datagram gives 0";
    EXPECT_EQ(empty.from_length, 16);

    Received exact = receive_within(receiver, 50);
    EXPECT_EQ(exact.result, 50) << "a datagram that just fits is whole";
    EXPECT_EQ(exact.bytes, exact_one);

    char buffer[50];
    WSASetLastError(0);
    // The fourth datagram was the last one queued, so the fifth receive would block.
    EXPECT_EQ(recv(receiver, buffer, sizeof buffer, 0), SOCKET_ERROR) << "all four were taken";
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(Winsock, PeekingAtALongDatagramLeavesIt)
{
    SOCKET receiver = open_socket(SOCK_DGRAM, loopback(3), 40903);
    SOCKET sender = open_socket(SOCK_DGRAM, loopback(3), 40913);
    set_nonblocking(receiver);
    sockaddr_in to = address_of(loopback(3), 40903);
    const std::string datagram = pattern(300, 4);
    ASSERT_EQ(sendto(sender, datagram.data(), 300, 0, as_sockaddr(to), sizeof to), 300);
    // Passed to recvfrom as a plain number instead of a named flag.
    const int msg_peek = 0x2;
    // A peek into too small a buffer also fails with WSAEMSGSIZE. Unlike a plain receive, though,
    // it leaves the 300 bytes queued for the full-size read that follows.
    Received peeked = receive_within(receiver, 100, msg_peek);
    EXPECT_EQ(peeked.result, SOCKET_ERROR);
    EXPECT_EQ(peeked.error, WSAEMSGSIZE);
    Received whole = receive_within(receiver, 1024);
    EXPECT_EQ(whole.result, 300);
    EXPECT_EQ(whole.bytes, datagram);
}

TEST_F(Winsock, ConnectedUdpSocketSendsAndReceives)
{
    SOCKET receiver = open_socket(SOCK_DGRAM, loopback(4), 40904);
    SOCKET sender = open_socket(SOCK_DGRAM, loopback(4), 40914);
    set_nonblocking(receiver);
    sockaddr_in to = address_of(loopback(4), 40904);
    // Connecting a UDP socket sets its default destination, so send needs no address.
    ASSERT_EQ(connect(sender, as_sockaddr(to), sizeof to), 0) << WSAGetLastError();
    ASSERT_EQ(send(sender, "ack", 3, 0), 3);
    char buffer[16];
    Clock::time_point begin = Clock::now();
    int got;
    // The same retry as receive_within: up to 5 s while the receive would block.
    while ((got = recv(receiver, buffer, sizeof buffer, 0)) == SOCKET_ERROR &&
           WSAGetLastError() == WSAEWOULDBLOCK && Clock::now() - begin < std::chrono::seconds(5))
        Sleep(1);
    ASSERT_EQ(got, 3);
    EXPECT_EQ(std::string(buffer, 3), "ack");
}

// ---- binding, lengths, descriptors ---------------------------------------------

class WinsockSecondBind : public Winsock, public testing::WithParamInterface<int> {};

TEST_P(WinsockSecondBind, ASecondBindOfATakenPortIsAddressInUse)
{
    const int type = GetParam();
    // Separate ports for TCP and UDP, so the two instantiations never meet on one port.
    const uint16_t port = type == SOCK_STREAM ? 40905 : 40906;
    SOCKET first = open_socket(type, loopback(5), port);
    (void)first;
    // An unbound socket of the same type, bound by hand below to the port that is already taken.
    SOCKET second = open_socket(type);
    sockaddr_in address = address_of(loopback(5), port);
    WSASetLastError(0);
    EXPECT_EQ(bind(second, as_sockaddr(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    // The next port up is free, as the system's bind loops expect.
    sockaddr_in next = address_of(loopback(5), static_cast<uint16_t>(port + 10));
    EXPECT_EQ(bind(second, as_sockaddr(next), sizeof next), 0) << WSAGetLastError();
}

INSTANTIATE_TEST_SUITE_P(Types, WinsockSecondBind, testing::Values(SOCK_STREAM, SOCK_DGRAM),
                         [](const testing::TestParamInfo<int> &info) {
                             // Names the instantiations Tcp and Udp.
                             return std::string(info.param == SOCK_STREAM ? "Tcp" : "Udp");
                         });

TEST_F(Winsock, AddressLengthsShorterThan16AreFaults)
{
    SOCKET udp = open_socket(SOCK_DGRAM, loopback(7), 40907);
    SOCKET tcp = open_socket(SOCK_STREAM);
    sockaddr_in address = address_of(loopback(7), 40917);
    char buffer[8];
    sockaddr_in from;
    struct Call {
        const char *name;
        int result;
    };
    int short_length = 15;
    int from_length = 15;
    WSASetLastError(0);
    // All six calls run while the array is built, in order. The single check of the last error
    // that follows only covers the final call.
    const Call calls[] = {
        {"bind", bind(udp, as_sockaddr(address), 15)},
        {"bind null", bind(udp, nullptr, 16)},
        {"connect", connect(tcp, as_sockaddr(address), 15)},
        {"sendto", sendto(udp, "x", 1, 0, as_sockaddr(address), short_length)},
        {"recvfrom", recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                              &from_length)},
        {"recvfrom null length",
         recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), nullptr)},
    };
    for (const Call &call : calls)
        EXPECT_EQ(call.result, SOCKET_ERROR) << call.name;
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // One at a time, each sets the fault itself.
    WSASetLastError(0);
    EXPECT_EQ(bind(udp, as_sockaddr(address), 15), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    WSASetLastError(0);
    EXPECT_EQ(connect(tcp, as_sockaddr(address), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    WSASetLastError(0);
    from_length = 15;
    EXPECT_EQ(recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                       &from_length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // The fault leaves the caller's length as it was.
    EXPECT_EQ(from_length, 15);
}

// getsockname as Winsock gives it: the address a socket was bound to, the
// one the system picked for a connected socket (nothing is sent for that),
// and no name at all for a socket neither bound nor connected.
TEST_F(Winsock, GetsocknameGivesTheSocketsOwnAddress)
{
    SOCKET bound = open_socket(SOCK_DGRAM, loopback(11), 40911);
    SOCKET any = open_socket(SOCK_DGRAM, INADDR_ANY, 40915);
    SOCKET fresh = open_socket(SOCK_DGRAM);
    SOCKET connected = open_socket(SOCK_DGRAM);
    // The target of the connect below. It is non-blocking so the later recv can show that nothing
    // arrived.
    SOCKET quiet = open_socket(SOCK_DGRAM, loopback(11), 40916);
    set_nonblocking(quiet);
    sockaddr_in to = address_of(loopback(11), 40916);
    ASSERT_EQ(connect(connected, as_sockaddr(to), sizeof to), 0) << WSAGetLastError();
    struct Case {
        const char *name;
        SOCKET s;
        int result, error;
        uint32_t address;  // host order
        // Case port value that accepts any bound port except 0.
        uint16_t port;     // 0: any but 0
    };
    const Case cases[] = {
        {"bound", bound, 0, 0, loopback(11), 40911},
        {"bound to any address", any, 0, 0, INADDR_ANY, 40915},
        // The local route of 127.0.0.0/8 names 127.0.0.1 as its source.
        {"connected, never bound", connected, 0, 0, 0x7f000001u, 0},
        {"neither bound nor connected", fresh, SOCKET_ERROR, WSAEINVAL, 0, 0},
    };
    for (const Case &c : cases) {
        sockaddr_in name;
        // Filled with a fixed byte, so a field that getsockname leaves unwritten does not look
        // right by chance.
        std::memset(&name, 0x55, sizeof name);
        int length = sizeof name;
        WSASetLastError(0);
        EXPECT_EQ(getsockname(c.s, reinterpret_cast<sockaddr *>(&name), &length), c.result)
            << c.name;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.name;
        // The address checks only apply to the calls that succeeded.
        if (c.result != 0)
            continue;
        EXPECT_EQ(length, 16) << c.name;
        EXPECT_EQ(name.sin_family, AF_INET) << c.name;
        EXPECT_EQ(ntohl(name.sin_addr.s_addr), c.address) << c.name;
        if (c.port != 0)
            EXPECT_EQ(ntohs(name.sin_port), c.port) << c.name;
        else
            EXPECT_NE(name.sin_port, 0) << c.name;
    }
    char buffer[4];
    // Connecting the UDP socket to the quiet socket's address must not have sent anything to it.
    EXPECT_EQ(recv(quiet, buffer, sizeof buffer, 0), SOCKET_ERROR) << "a datagram was sent";
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // Faults: no room for the address, no length, not a socket.
    sockaddr_in name;
    int short_length = 15;
    WSASetLastError(0);
    // A length of 15, one short of sockaddr_in, is a fault and is left unchanged.
    EXPECT_EQ(getsockname(bound, reinterpret_cast<sockaddr *>(&name), &short_length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(short_length, 15);
    WSASetLastError(0);
    EXPECT_EQ(getsockname(bound, reinterpret_cast<sockaddr *>(&name), nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    int read_end = -1, write_end = -1;
    ASSERT_TRUE(make_pipe(&read_end, &write_end));
    int length = sizeof name;
    WSASetLastError(0);
    // A pipe descriptor is an open descriptor, but not a socket.
    EXPECT_EQ(getsockname(static_cast<SOCKET>(read_end), reinterpret_cast<sockaddr *>(&name),
                          &length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    close_descriptor(read_end);
    close_descriptor(write_end);
}

TEST_F(Winsock, SocketsAreCloseOnExecAndOnlySocketsAreClosed)
{
    SOCKET udp = open_socket(SOCK_DGRAM);
    SOCKET tcp = open_socket(SOCK_STREAM);
    // descriptor_close_on_exec gives 1 when the flag is set.
    EXPECT_EQ(descriptor_close_on_exec(static_cast<int>(udp)), 1);
    EXPECT_EQ(descriptor_close_on_exec(static_cast<int>(tcp)), 1);

    int read_end = -1, write_end = -1;
    ASSERT_TRUE(make_pipe(&read_end, &write_end));
    WSASetLastError(0);
    // closesocket refuses a pipe and leaves it open, as the next check shows.
    EXPECT_EQ(closesocket(static_cast<SOCKET>(read_end)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_TRUE(descriptor_open(read_end)) << "a pipe is not closed as a socket";
    u_long on = 1;
    EXPECT_EQ(ioctlsocket(static_cast<SOCKET>(write_end), FIONBIO, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    close_descriptor(read_end);
    close_descriptor(write_end);

    // The socket is closed by hand and then forgotten, so TearDown does not close its number
    // again.
    EXPECT_EQ(closesocket(udp), 0);
    forget(udp);
    WSASetLastError(0);
    EXPECT_EQ(closesocket(udp), SOCKET_ERROR) << "closed once";
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    char buffer[4];
    EXPECT_EQ(recv(INVALID_SOCKET, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // An ioctlsocket command that is not supported gives WSAEINVAL, not WSAENOTSOCK.
    EXPECT_EQ(ioctlsocket(tcp, 0x4004667f /* FIONREAD: not offered */, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// ---- TCP -------------------------------------------------------------------------

TEST_F(Winsock, RefusedConnectionIsConnectionRefused)
{
    SOCKET s = open_socket(SOCK_STREAM, loopback(8), 40918);
    sockaddr_in nobody = address_of(loopback(8), 40908);  // nothing listens there
    WSASetLastError(0);
    // Nothing listens on that port, so the connect fails with WSAECONNREFUSED rather than timing
    // out.
    EXPECT_EQ(connect(s, as_sockaddr(nobody), sizeof nobody), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST_F(Winsock, ReplyIsReadUntilThePeerCloses)
{
    // The 19-byte header plus 200000 patterned bytes makes 200019 bytes, at least 49 reads of 4096
    // bytes.
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n" + pattern(200000, 5);
    int listener = peer_listen("127.0.9.9", 40909);
    ASSERT_GE(listener, 0);
    std::string request_seen;
    // The peer accepts, reads up to the blank line that ends the request, writes the whole reply
    // and closes. Each step has its own time limit.
    std::thread peer([&] {
        int connection = peer_accept(listener, 10000);
        if (connection >= 0) {
            if (peer_read_until(connection, "\r\n\r\n", &request_seen, 10000))
                peer_write_all(connection, reply, 7000);
            peer_close(connection);
        }
    });
    // As the system's HTTP client does: bound locally, connected, one
    // request, then receive until the peer closes.
    SOCKET s = open_socket(SOCK_STREAM, loopback(9), 40919);
    sockaddr_in server = address_of(loopback(9), 40909);
    ASSERT_EQ(connect(s, as_sockaddr(server), sizeof server), 0) << WSAGetLastError();
    const std::string request = "GET /admin/advanced HTTP/1.1\r\nHost: 127.0.9.9\r\n\r\n";
    EXPECT_EQ(send(s, request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));
    std::string got;
    char buffer[4096];
    int n;
    // Reads until recv stops giving bytes. Only a 0 then counts as the peer's close.
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the peer's close reads as 0, error " << WSAGetLastError();
    peer.join();
    peer_close(listener);
    EXPECT_EQ(request_seen, request);
    EXPECT_EQ(got.size(), reply.size());
    // Compared as a bool, so a mismatch does not print two strings of 200 KB.
    EXPECT_TRUE(got == reply);
}

TEST_F(Winsock, SendToAPeerThatHasClosedFailsAndDoesNotKillTheProcess)
{
    int listener = peer_listen("127.0.9.10", 40910);
    ASSERT_GE(listener, 0);
    // The peer accepts and closes at once, so the connection is closed at the other end before
    // anything is sent.
    std::thread peer([listener] { peer_close(peer_accept(listener, 10000)); });
    SOCKET s = open_socket(SOCK_STREAM);
    sockaddr_in server = address_of(loopback(10), 40910);
    ASSERT_EQ(connect(s, as_sockaddr(server), sizeof server), 0) << WSAGetLastError();
    peer.join();
    peer_close(listener);
    // The first sends may still be taken; once the peer has answered with a
    // reset, a send fails (with SIGPIPE this process would be dead by now).
    const std::string data = pattern(1000, 6);
    int result = 0, error = 0;
    // Up to 200 sends, 5 ms apart (about a second in all), until one fails.
    for (int i = 0; i < 200; ++i) {
        WSASetLastError(0);
        result = send(s, data.data(), static_cast<int>(data.size()), 0);
        error = WSAGetLastError();
        if (result == SOCKET_ERROR)
            break;
        // A successful blocking send takes the whole buffer, never part of it.
        EXPECT_EQ(result, static_cast<int>(data.size())) << "a blocking send sends all";
        Sleep(5);
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
    char buffer[16];
    // After the failed send, a receive may see the close (0) or an error, but it must not block.
    int after = recv(s, buffer, sizeof buffer, 0);
    EXPECT_TRUE(after == 0 || after == SOCKET_ERROR) << after;
}

// ---- host names --------------------------------------------------------------------

// Sets NUV_HOST_ADDRESSES for one test and removes it afterwards.
class WinsockHost : public Winsock {
protected:
    void TearDown() override
    {
        // Removes the hook so later tests run without it.
        unsetenv("NUV_HOST_ADDRESSES");
        Winsock::TearDown();
    }
    static std::vector<uint32_t> addresses_of(const hostent *host)
    {
        std::vector<uint32_t> result;
        // h_addr_list ends at a null entry. Each entry is copied out of its 4 bytes before being
        // turned into host order.
        for (char **entry = host->h_addr_list; *entry != nullptr; ++entry) {
            uint32_t address;
            std::memcpy(&address, *entry, 4);
            result.push_back(ntohl(address));
        }
        return result;
    }
};

std::string dotted(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

TEST_F(WinsockHost, HookOfTenAddressesListsAllTenInOrder)
{
    std::vector<uint32_t> expected;
    std::string list;
    for (int i = 0; i < 10; ++i) {
        uint32_t address =
            i % 2 == 0 ? loopback(20 + i)
                       : (192u << 24 | 168u << 16 | 7u << 8 | static_cast<uint32_t>(250 - i));
        expected.push_back(address);
        if (i > 0)
            list += ',';
        list += dotted(address);
    }
    setenv("NUV_HOST_ADDRESSES", list.c_str(), 1);
    hostent *host = gethostbyname("nuv-test-pc");
    ASSERT_NE(host, nullptr) << WSAGetLastError();
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    EXPECT_EQ(addresses_of(host), expected);
    // h_addr is the first entry of the list, and the alias list is present but empty.
    EXPECT_EQ(host->h_addr, host->h_addr_list[0]);
    ASSERT_NE(host->h_aliases, nullptr);
    EXPECT_EQ(host->h_aliases[0], nullptr);
}

TEST_F(WinsockHost, HookOfFortyAddressesListsThemAll)
{
    std::vector<uint32_t> expected;
    std::string list;
    for (int i = 0; i < 40; ++i) {
        expected.push_back((10u << 24) | static_cast<uint32_t>(i + 1));
        if (i > 0)
            list += ", ";  // blanks after commas are fine
        list += dotted(expected.back());
    }
    setenv("NUV_HOST_ADDRESSES", list.c_str(), 1);
    hostent *host = gethostbyname("nuv-test-pc");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(addresses_of(host), expected);
}

TEST_F(WinsockHost, EmptyHookMeansTheLookupFails)
{
    setenv("NUV_HOST_ADDRESSES", "", 1);
    WSASetLastError(0);
    // A hook that is set but empty does not fall back to the resolver. It fails with
    // WSAHOST_NOT_FOUND.
    EXPECT_EQ(gethostbyname("nuv-test-pc"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST_F(WinsockHost, HookIsReadAtEachCall)
{
    setenv("NUV_HOST_ADDRESSES", "127.0.9.21", 1);
    hostent *host = gethostbyname("nuv-test-pc");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(addresses_of(host), std::vector<uint32_t>{loopback(21)});
    // The hook changed between calls, so the second lookup has to see the new list.
    setenv("NUV_HOST_ADDRESSES", "127.0.9.22,127.0.9.23", 1);
    host = gethostbyname("nuv-test-pc");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(addresses_of(host), (std::vector<uint32_t>{loopback(22), loopback(23)}));
}

// label names the case in the test names, and value is the string put into the hook.
struct MalformedList {
    const char *label;
    const char *value;
};

// Named by its label in test names and messages.
void PrintTo(const MalformedList &value, std::ostream *out) { *out << value.label; }

class WinsockMalformedHost : public WinsockHost,
                             public testing::WithParamInterface<MalformedList> {};

TEST_P(WinsockMalformedHost, MalformedHookFailsTheLookupWithAMessage)
{
    setenv("NUV_HOST_ADDRESSES", GetParam().value, 1);
    // Standard error is captured around the lookup, because the failure must name the variable
    // there.
    testing::internal::CaptureStderr();
    hostent *host = gethostbyname("nuv-test-pc");
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host, nullptr);
    EXPECT_NE(message.find("NUV_HOST_ADDRESSES"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Values, WinsockMalformedHost,
    testing::Values(
        MalformedList{"TrailingComma", "127.0.9.1,"}, MalformedList{"LeadingComma", ",127.0.9.1"},
        MalformedList{"EmptyEntry", "127.0.9.1,,127.0.9.2"}, MalformedList{"ThreeParts", "127.0.9"},
        MalformedList{"FiveParts", "127.0.9.1.5"}, MalformedList{"PartTooBig", "127.0.9.256"},
        MalformedList{"Letters", "a.b.c.d"}, MalformedList{"Semicolon", "127.0.9.1;127.0.9.2"},
        MalformedList{"LeadingZero", "127.0.09.1"}, MalformedList{"FourDigits", "1270.0.9.1"},
        MalformedList{"Negative", "127.0.9.-1"}, MalformedList{"OnlyBlanksAndComma", " , "}),
    [](const testing::TestParamInfo<MalformedList> &info) { return info.param.label; });

TEST_F(WinsockHost, HostEntryStorageIsPerThread)
{
    setenv("NUV_HOST_ADDRESSES", "127.0.9.24,127.0.9.25", 1);
    hostent *mine = gethostbyname("nuv-test-pc");
    ASSERT_NE(mine, nullptr);
    // Changed before the other thread looks up, so that thread's entry differs from this one.
    setenv("NUV_HOST_ADDRESSES", "127.0.9.26", 1);
    std::vector<uint32_t> theirs;
    std::thread other([&theirs] {
        hostent *host = gethostbyname("nuv-test-pc");
        if (host != nullptr)
            theirs = addresses_of(host);
    });
    other.join();
    // The other thread reads the changed hook, while mine still points at the list of the first
    // lookup.
    EXPECT_EQ(theirs, std::vector<uint32_t>{loopback(26)});
    EXPECT_EQ(addresses_of(mine), (std::vector<uint32_t>{loopback(24), loopback(25)}))
        << "another thread's lookup leaves this thread's entry alone";
}

TEST_F(WinsockHost, WithoutTheHookANumericNameIsLookedUp)
{
    unsetenv("NUV_HOST_ADDRESSES");
    // Without the hook, the dotted name is parsed and given back as its own address.
    hostent *host = gethostbyname("127.0.9.27");
    ASSERT_NE(host, nullptr) << WSAGetLastError();
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    EXPECT_EQ(addresses_of(host), std::vector<uint32_t>{loopback(27)});
}

// ---- the host's own name: its interfaces ------------------------------------

// A network namespace of the test's own, removed at the end; each command
// is an `ip` command run inside it.
class TestNamespace {
public:
    // The name is made of the process id and a counter, so test programs and cases running at the
    // same time never share a namespace.
    explicit TestNamespace(const std::vector<std::string> &commands)
        : name_("nuvhost" + std::to_string(getpid()) + "x" + std::to_string(next_++))
    {
        made_ = run("ip netns add " + name_);
        for (const std::string &command : commands)
            ok_ = ok_ && run("ip -n " + name_ + " " + command);
    }
    ~TestNamespace()
    {
        // Only a namespace that was made is deleted.
        if (made_)
            run("ip netns del " + name_);
    }
    // Not copyable, so that the namespace is deleted only once.
    TestNamespace(const TestNamespace &) = delete;
    TestNamespace &operator=(const TestNamespace &) = delete;
    bool ready() const { return made_ && ok_; }
    // What the probe prints for the lookup of `name` (empty: the host's
    // own name) inside the namespace.
    std::string own_addresses(const std::string &name = "") const
    {
        // ip netns exec runs the probe inside the namespace, so it sees only the namespace's
        // interfaces.
        std::vector<std::string> arguments = {"netns", "exec", name_, NUV_EXIT_PROBE,
                                              "own-addresses"};
        if (!name.empty())
            arguments.push_back(name);
        ChildResult probe =
            run_child("/usr/sbin/ip", arguments, {{"NUV_HOST_ADDRESSES", std::nullopt}}, 20000);
        // Gives standard output on success, and otherwise "failed: " with standard error, which
        // then shows in the failed comparison.
        return probe.exited && probe.exit_status == 0 ? probe.out : "failed: " + probe.err;
    }

private:
    static bool run(const std::string &command)
    {
        // Output is thrown away, and true means exit status 0.
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    // Counts the namespaces made in this process, for their names.
    static inline int next_ = 0;
    std::string name_;
    bool made_ = false;
    bool ok_ = true;
};

struct InterfaceCase {
    const char *label;
    std::vector<std::string> commands;
    const char *expected;
};

void PrintTo(const InterfaceCase &value, std::ostream *out) { *out << value.label; }

class OwnHostName : public testing::TestWithParam<InterfaceCase> {};

// As on Windows, the PC's own name gives the addresses of its interfaces
// that are up, ordered by interface and leaving loopback out while there
// is any other; the name's letter case does not matter.
TEST_P(OwnHostName, GivesTheInterfacesThatAreUp)
{
    // Without root no namespace can be made, so the test is skipped instead of failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes a network namespace (CI runs as root)";
    const InterfaceCase &c = GetParam();
    TestNamespace space(c.commands);
    ASSERT_TRUE(space.ready()) << "could not make the namespace";
    EXPECT_EQ(space.own_addresses(), c.expected);
    char name[256];
    ASSERT_EQ(::gethostname(name, sizeof name), 0);
    std::string upper(name);
    // Upper-cases every letter of the host's name to show that the comparison ignores case.
    for (char &ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(space.own_addresses(upper), c.expected) << "the name in capitals";
}

// The interfaces are made with their indexes out of the order of their
// making, so the order seen is the system's and not the making's.
const std::vector<std::string> kMixedInterfaces = {
    "link set lo up",
    "addr add 127.0.0.9/8 dev lo",
    "link add xa index 30 type veth peer name xb index 20",
    "link add xc index 40 type veth peer name xd index 41",
    "link add xe index 50 type veth peer name xf index 51",
    "addr add 10.61.1.1/24 dev xa",
    "addr add 10.61.1.7/24 dev xa",
    "addr add 10.61.2.1/24 dev xb",
    "addr add 10.61.3.1/24 dev xc",  // up, but its peer is down: no carrier
    "addr add 10.61.4.1/24 dev xe",  // down
    "link set xa up",
    "link set xb up",
    "link set xc up",
};

// In kMixedInterfaces, xb (index 20) comes first, then xa (index 30) with its two addresses in the
// order added, then xc (index 40). xc is listed although it has no carrier, since it is set up. xe
// is down, and loopback is left out because other interfaces are up.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, OwnHostName,
    testing::Values(InterfaceCase{"OnlyLoopback", {"link set lo up"}, "127.0.0.1\n"},
                    // No interface up at all: nothing to offer, as a lookup that failed.
                    InterfaceCase{"NothingUp", {}, "none 11004\n"},
                    InterfaceCase{"OthersFirstLoopbackLeftOut", kMixedInterfaces,
                                  "10.61.2.1 10.61.1.1 10.61.1.7 10.61.3.1\n"}),
    [](const testing::TestParamInfo<InterfaceCase> &info) { return info.param.label; });

// Any other name goes to the resolver as before, whatever the interfaces.
TEST(OwnHostNameOnly, AnotherNameIsStillLookedUp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: it makes a network namespace (CI runs as root)";
    TestNamespace space(kMixedInterfaces);
    ASSERT_TRUE(space.ready());
    EXPECT_EQ(space.own_addresses("localhost"), "127.0.0.1\n");
    EXPECT_EQ(space.own_addresses("10.61.9.9"), "10.61.9.9\n");
}

TEST_F(WinsockHost, HostNameIsGivenWhenItFits)
{
    char name[128];
    // Room for 127 bytes is enough for the host's name.
    ASSERT_EQ(gethostname(name, 127), 0) << WSAGetLastError();
    EXPECT_GT(std::strlen(name), 0u);
    char tiny[1];
    WSASetLastError(0);
    // A 1-byte buffer only has room for the terminator, so no name fits and the call faults.
    EXPECT_EQ(gethostname(tiny, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

}  // namespace

// ---- select ------------------------------------------------------------------

namespace {

struct Waited {
    // The return value of select.
    int result;
    // The last error right after the call, cleared before it.
    int error;
    // The wall time the call took.
    std::chrono::microseconds took;
};

// Waits for at most usec microseconds, under a second since tv_sec is 0, and measures how long
// select really took. The first argument is 0, since Winsock ignores it.
Waited select_for(fd_set *read_set, long usec)
{
    timeval limit;
    limit.tv_sec = 0;
    limit.tv_usec = usec;
    WSASetLastError(0);
    Clock::time_point begin = Clock::now();
    int result = select(0, read_set, nullptr, nullptr, &limit);
    return {result, WSAGetLastError(),
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin)};
}

}  // namespace

TEST_F(Winsock, SelectWaitsItsTimeWhenNothingComesAndLeavesTheSetEmpty)
{
    SOCKET s = open_socket(SOCK_DGRAM, loopback(40), 40940);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    Waited waited = select_for(&readable, 20000);
    EXPECT_EQ(waited.result, 0);
    // One millisecond of slack below the 20 ms asked for.
    EXPECT_GE(waited.took, std::chrono::milliseconds(19));
    // This fd_set keeps a count. A time-out leaves it at 0.
    EXPECT_EQ(readable.fd_count, 0u);
    EXPECT_FALSE(FD_ISSET(s, &readable));
}

TEST_F(Winsock, SelectReturnsAtOnceForAWaitingDatagramAndKeepsOnlyReadySockets)
{
    SOCKET ready = open_socket(SOCK_DGRAM, loopback(41), 40941);
    SOCKET quiet = open_socket(SOCK_DGRAM, loopback(41), 40942);
    SOCKET sender = open_socket(SOCK_DGRAM, loopback(41), 40943);
    sockaddr_in to = address_of(loopback(41), 40941);
    ASSERT_EQ(sendto(sender, "x", 1, 0, as_sockaddr(to), sizeof to), 1);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(quiet, &readable);
    FD_SET(ready, &readable);
    // Adding the same socket twice keeps one entry, so the count is 2, not 3.
    FD_SET(ready, &readable);  // a socket is held once
    EXPECT_EQ(readable.fd_count, 2u);
    Waited waited = select_for(&readable, 2000000);
    EXPECT_EQ(waited.result, 1);
    // The datagram is already queued, so the 2 s limit must not be waited out.
    EXPECT_LT(waited.took, std::chrono::milliseconds(1000));
    EXPECT_TRUE(FD_ISSET(ready, &readable));
    EXPECT_FALSE(FD_ISSET(quiet, &readable));
    // After the quiet socket was dropped, the ready socket is the only entry left, so clearing it
    // leaves an empty set.
    FD_CLR(ready, &readable);
    EXPECT_EQ(readable.fd_count, 0u);
}

TEST_F(Winsock, SelectEndsItsWaitWhenADatagramArrives)
{
    SOCKET receiver = open_socket(SOCK_DGRAM, loopback(42), 40944);
    // Sends 30 ms after the start, from a socket of its own.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to = address_of(loopback(42), 40944);
        sendto(s, "late", 4, 0, as_sockaddr(to), sizeof to);
        closesocket(s);
    });
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(receiver, &readable);
    Waited waited = select_for(&readable, 3000000);
    sender.join();
    EXPECT_EQ(waited.result, 1);
    // The wait must have lasted until the datagram arrived, with 5 ms of slack below the 30 ms
    // delay.
    EXPECT_GE(waited.took, std::chrono::milliseconds(25));
    EXPECT_LT(waited.took, std::chrono::milliseconds(2000));
}

TEST_F(Winsock, SelectRefusesEmptySetsAndThingsThatAreNotSockets)
{
    fd_set empty;
    FD_ZERO(&empty);
    Waited waited = select_for(&empty, 1000);
    EXPECT_EQ(waited.result, SOCKET_ERROR);
    EXPECT_EQ(waited.error, WSAEINVAL);
    // An empty set is refused even with no time limit at all.
    EXPECT_EQ(select(0, static_cast<fd_set *>(nullptr), nullptr, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    fd_set not_a_socket;
    FD_ZERO(&not_a_socket);
    FD_SET(static_cast<SOCKET>(1), &not_a_socket);  // standard output
    waited = select_for(&not_a_socket, 1000);
    EXPECT_EQ(waited.result, SOCKET_ERROR);
    EXPECT_EQ(waited.error, WSAENOTSOCK);
}

// Waits of at most a millisecond (the TFTP loops' idle polls) share one
// deadline per thread. On a quiet socket a run of them still lasts about a
// millisecond each: a deadline that has passed is set anew, never left to
// end every later wait at once, and none outlasts its time-out by much.
TEST_F(Winsock, ShortSelectsOnAQuietSocketEachWaitAboutTheirTime)
{
    SOCKET s = open_socket(SOCK_DGRAM, loopback(43), 40945);
    constexpr int kWaits = 50;
    Clock::time_point begin = Clock::now();
    for (int i = 0; i < kWaits; ++i) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        Waited waited = select_for(&readable, 1000);
        ASSERT_EQ(waited.result, 0) << "wait " << i << ": " << waited.error;
        EXPECT_EQ(readable.fd_count, 0u);
    }
    auto took = Clock::now() - begin;
    // Fifty waits of 1 ms each must take between 49 and 500 ms in all.
    EXPECT_GE(took, std::chrono::milliseconds(kWaits - 1));
    EXPECT_LT(took, std::chrono::milliseconds(kWaits * 10));
}

// A datagram ends a short wait at once, also on a socket made on the
// number of one that was closed: the wait keeps the socket it watches
// registered between calls, and must not take the new socket for the old.
TEST_F(Winsock, ShortSelectSeesADatagramOnASocketMadeOnAReusedNumber)
{
    SOCKET sender = open_socket(SOCK_DGRAM, loopback(44), 40946);
    sockaddr_in here = address_of(loopback(44), 40947);
    std::vector<SOCKET> numbers;
    for (int round = 0; round < 3; ++round) {
        // Each round binds the same address and port again. This only works because the previous
        // round's socket was closed.
        SOCKET s = open_socket(SOCK_DGRAM, loopback(44), 40947);
        numbers.push_back(s);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        // This empty wait registers the socket before the datagram is sent.
        EXPECT_EQ(select_for(&readable, 1000).result, 0) << "round " << round;
        ASSERT_EQ(sendto(sender, "x", 1, 0, as_sockaddr(here), sizeof here), 1);
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        Waited waited = select_for(&readable, 1000);
        EXPECT_EQ(waited.result, 1) << "round " << round;
        EXPECT_TRUE(FD_ISSET(s, &readable)) << "round " << round;
        // Forgotten before it is closed, so TearDown does not close the number the next round is
        // given.
        forget(s);
        EXPECT_EQ(closesocket(s), 0);
    }
    // The case this is about: the system hands out the lowest free number.
    EXPECT_EQ(numbers[1], numbers[0]);
    EXPECT_EQ(numbers[2], numbers[0]);
}
