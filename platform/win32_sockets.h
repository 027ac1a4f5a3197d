// platform/win32_sockets.h: Windows Sockets 1.1 as the native layer
// declares it: a part of platform/win32.h, which includes it after the
// basic types; nothing else includes it.
//
// Declared in a namespace of their own so that the BSD functions of the
// same names never meet them; the using-declarations below give the system
// the Winsock spelling.
#pragma once

// The C library declares its own select(), fd_set and timeval (glibc does
// so through <stdlib.h>); they are taken in here, before anything else can,
// so that the Winsock forms below can have those names in the system's
// code: fd_set and timeval are spelt through macros, and select() is an
// overload on the Winsock types.
#include <sys/select.h>
#include <sys/time.h>
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define fd_set winsock_fd_set
#define timeval winsock_timeval

// The same typedefs as the BSD headers', so both may meet in one file.
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;

namespace winsock {

typedef UINT_PTR SOCKET;

struct in_addr {
    uint32_t s_addr;
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};

struct hostent {
    char *h_name;
    char **h_aliases;
    short h_addrtype;
    short h_length;
    char **h_addr_list;
};

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
};

int WSAStartup(WORD version, WSADATA *data);
int WSAGetLastError();
void WSASetLastError(int error);
int gethostname(char *name, int capacity);
struct hostent *gethostbyname(const char *name);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const struct sockaddr *address, int length);
int connect(SOCKET s, const struct sockaddr *address, int length);
// The socket's own address: fails with WSAEINVAL while it is neither bound
// nor connected, and with WSAEFAULT when *name_length is under 16.
int getsockname(SOCKET s, struct sockaddr *name, int *name_length);
int send(SOCKET s, const char *data, int length, int flags);
int recv(SOCKET s, char *buffer, int capacity, int flags);
int sendto(SOCKET s, const char *data, int length, int flags, const struct sockaddr *to,
           int to_length);
int recvfrom(SOCKET s, char *buffer, int capacity, int flags, struct sockaddr *from,
             int *from_length);
int ioctlsocket(SOCKET s, long command, u_long *argument);
int closesocket(SOCKET s);

// Winsock's fd_set is a counted array of sockets, not a bit map: any
// socket value fits, and at most FD_SETSIZE of them.
#define FD_SETSIZE 64
struct winsock_fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
};
struct winsock_timeval {
    long tv_sec;
    long tv_usec;
};
// Waits until a socket of the sets is ready or the time-out has passed
// (null: no limit); the sets then hold only the ready sockets. Returns how
// many there are (0 on time-out), SOCKET_ERROR with WSAEINVAL when every set
// is empty, as Winsock does.
int select(int ignored, winsock_fd_set *read_set, winsock_fd_set *write_set,
           winsock_fd_set *except_set, const winsock_timeval *timeout);
int fd_is_set(SOCKET s, const winsock_fd_set *set);
void fd_set_add(SOCKET s, winsock_fd_set *set);
void fd_set_remove(SOCKET s, winsock_fd_set *set);

uint16_t htons(uint16_t value);
uint16_t ntohs(uint16_t value);
uint32_t htonl(uint32_t value);
uint32_t ntohl(uint32_t value);

}  // namespace winsock

using winsock::hostent;
using winsock::in_addr;
using winsock::sockaddr;
using winsock::sockaddr_in;
using winsock::SOCKET;
using winsock::WSADATA;

using winsock::bind;
using winsock::closesocket;
using winsock::connect;
using winsock::gethostbyname;
using winsock::gethostname;
using winsock::getsockname;
using winsock::htonl;
using winsock::htons;
using winsock::ioctlsocket;
using winsock::ntohl;
using winsock::ntohs;
using winsock::recv;
using winsock::recvfrom;
using winsock::select;
using winsock::send;
using winsock::sendto;
using winsock::socket;
using winsock::winsock_fd_set;
using winsock::winsock_timeval;
using winsock::WSAGetLastError;
using winsock::WSASetLastError;
using winsock::WSAStartup;

#define h_addr h_addr_list[0]

#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set) winsock::fd_set_add((s), (set))
#define FD_CLR(s, set) winsock::fd_set_remove((s), (set))
#define FD_ISSET(s, set) winsock::fd_is_set((s), (set))

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)
#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define INADDR_ANY ((uint32_t)0x00000000)
#define FIONBIO ((long)0x8004667eUL)

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004
