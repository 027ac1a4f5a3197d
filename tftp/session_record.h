// tftp/session_record.h: the record of one image served to the device:
// who asked, what was granted, and where the transfer stands.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "tftp/options.h"
#include "tftp/packets.h"

struct TftpSession {
    char file_name[128];
    char packet_buffer[kTftpPacketCapacity];  // received into; OACK and DATA built in it
    uint32_t local_address;                   // host order
    uint32_t peer_address;                    // source of the accepted read request
    uint16_t local_port;
    uint16_t peer_port;
    SOCKET udp_socket;       // the listener's
    uint32_t current_block;  // the first block awaiting its ACK: 0 while the OACK does
    uint32_t image_size;
    uint32_t block_count;  // image_size / block_size + 1
    int32_t bytes_acked;
    int32_t last_block_size;  // image_size % block_size
    int32_t in_flight_size;   // image bytes in block current_block
    TftpGrant grant;          // the OACK or not, the block size, the window
    uint32_t last_sent;       // the last block of the window sent: current_block in lock step
};

enum class UploadOutcome { complete, failed };
