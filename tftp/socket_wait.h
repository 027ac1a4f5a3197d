// tftp/socket_wait.h: the idle step of the TFTP loops.
#pragma once

#include "platform/win32.h"

// The longest an idle poll waits for a datagram: 1 ms inside a transfer,
// where the resend timing rests on 100 such polls; one Windows timer tick
// while the listener waits for the read request, where nothing is timed
// and a shorter wait would only wake the PC a thousand times a second.
constexpr long kTransferPollMicroseconds = 1000;
constexpr long kListenerPollMicroseconds = 15000;

// Waits at most `limit_us` for a datagram on `udp_socket`, and no longer
// once one is there. A plain 1 ms sleep would last a whole timer tick on
// Windows (about 15.6 ms), and the device waits out every such tick before
// its next block goes out. False when the time passed with nothing to
// receive, so that the receive that would find nothing can be left out.
inline bool wait_for_datagram(SOCKET udp_socket, long limit_us = kTransferPollMicroseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(udp_socket, &readable);
    timeval limit;
    limit.tv_sec = 0;
    limit.tv_usec = limit_us;
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR) {
        Sleep(static_cast<DWORD>((limit_us + 999) / 1000));
        return true;  // nothing is known: look
    }
    return ready > 0;
}
