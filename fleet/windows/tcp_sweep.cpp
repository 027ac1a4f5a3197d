// fleet/windows/tcp_sweep.cpp: discover's TCP pass on Windows: non-blocking
// connects (Winsock 2), a window of them at a time, watched by select; each
// ends when it is made, refused, or out of time. A refused or unreachable
// connect is reported among the failed set, not the writable one, on every
// Windows since XP, so select is used rather than WSAPoll, which did not
// report it before Windows 10 2004. The neighbour table is not paced here:
// Windows has no neighbour pass (address_sweep.cpp).
#define FD_SETSIZE 1024  // before winsock2.h: the most connections watched at once
#include "fleet/windows/tcp_sweep.h"

#include <winsock2.h>

#include <algorithm>
#include <chrono>

#include "fleet/stop_requests.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the person's stop.
constexpr auto kStopLook = std::chrono::milliseconds(25);

struct Attempt {
    std::size_t index = 0;
    SOCKET s = INVALID_SOCKET;
    Clock::time_point deadline;
};

// Starts a connect; INVALID_SOCKET when it ended at once (`made` says how).
SOCKET start_connect(std::uint32_t address, unsigned short port, bool &made)
{
    made = false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    u_long non_blocking = 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
        if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            made = true;
        else if (WSAGetLastError() == WSAEWOULDBLOCK)
            return s;
    }
    closesocket(s);
    return INVALID_SOCKET;
}

}  // namespace

std::vector<bool> sweep_port(const std::vector<std::uint32_t> &addresses, const PortSweep &settings,
                             const std::function<void(std::size_t, std::size_t)> &progress,
                             bool &stopped)
{
    stopped = false;
    std::vector<bool> answered(addresses.size(), false);
    std::vector<Attempt> running;
    std::size_t next = 0, done = 0, yes = 0;
    std::size_t at_once = static_cast<std::size_t>(std::clamp(settings.at_once, 1, FD_SETSIZE));
    auto limit = std::chrono::milliseconds(settings.limit_ms);
    auto ended = [&](std::size_t index, bool made) {
        answered[index] = made;
        ++done;
        yes += made ? 1 : 0;
        if (progress)
            progress(done, yes);
    };
    while (done < addresses.size() && !stopped) {
        auto now = Clock::now();
        while (next < addresses.size() && running.size() < at_once) {
            bool made = false;
            std::size_t index = next++;
            SOCKET s = start_connect(addresses[index], settings.port, made);
            if (s == INVALID_SOCKET)
                ended(index, made);
            else
                running.push_back({index, s, now + limit});
        }
        if (running.empty())
            continue;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        auto first = now + kStopLook;
        for (const Attempt &a : running) {
            FD_SET(a.s, &writable);
            FD_SET(a.s, &failed);
            first = std::min(first, a.deadline);
        }
        long wait_us = static_cast<long>(std::max<long long>(
            0,
            std::chrono::duration_cast<std::chrono::microseconds>(first - Clock::now()).count()));
        timeval wait{wait_us / 1000000, wait_us % 1000000};
        select(0, nullptr, &writable, &failed, &wait);
        now = Clock::now();
        stopped = stop_requested();
        std::vector<Attempt> still;
        for (const Attempt &a : running) {
            if (FD_ISSET(a.s, &writable) || FD_ISSET(a.s, &failed)) {
                ended(a.index, FD_ISSET(a.s, &writable) != 0);
                closesocket(a.s);
            } else if (now >= a.deadline) {
                ended(a.index, false);
                closesocket(a.s);
            } else {
                still.push_back(a);
            }
        }
        running.swap(still);
    }
    for (const Attempt &a : running)
        closesocket(a.s);
    return answered;
}

}  // namespace fleet
