// tftp/listener.h: the PC's TFTP server, waiting for the device's read
// request for the agreed file name.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "tftp/packets.h"

struct TftpListener {
    uint32_t local_address;  // host order; 0 binds to any local address
    uint16_t port;           // 69 to 168
    SOCKET udp_socket;       // carries the transfers too
    char receive_buffer[kTftpReceiveCapacity];
};

// Binds the first free UDP port from 69 to 168 on `local_address`, starts
// the listener thread and returns the port. Does not return on failure: a
// failure box, then status 0.
uint16_t start_tftp_listener(uint32_t local_address);

// Never returns: ends the process after the target image's session.
DWORD WINAPI tftp_listener_thread(LPVOID listener);
