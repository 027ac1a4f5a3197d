// tftp/packets.h: the TFTP packet formats the upgrader sends and reads.
#pragma once

#include <cstdint>

constexpr uint16_t kTftpRrq = 1;
constexpr uint16_t kTftpWrq = 2;
constexpr uint16_t kTftpData = 3;
constexpr uint16_t kTftpAck = 4;
constexpr uint16_t kTftpError = 5;
constexpr uint16_t kTftpOack = 6;

// A datagram longer than this is refused by the receive, never handled.
constexpr int kTftpReceiveCapacity = 1024;
// RFC 1350's block, unless the read request asks for another size.
constexpr int kTftpBlockSize = 512;
// The largest block served to a request that asks for larger ones (RFC
// 2348): a 1500-byte Ethernet frame less the IP, UDP and DATA headers, so
// that no block is ever split into IP fragments on the LAN.
constexpr int kTftpLargestBlock = 1428;
// Datagrams are received into the session's packet buffer, and the OACK
// and DATA packets are built in it.
constexpr int kTftpPacketCapacity =
    4 + kTftpLargestBlock > kTftpReceiveCapacity ? 4 + kTftpLargestBlock : kTftpReceiveCapacity;

// Big-endian 16-bit fields, most significant byte first.
inline void store_be16(char *at, uint16_t value)
{
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value & 0xff);
}

inline uint16_t load_be16(const char *at)
{
    return static_cast<uint16_t>((static_cast<unsigned char>(at[0]) << 8) |
                                 static_cast<unsigned char>(at[1]));
}
