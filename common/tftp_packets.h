// common/tftp_packets.h: the TFTP packet formats (RFC 1350, 2347), written
// once for the upgrader's server, the simulated device's client, the LAN
// tests' wire watcher and the benchmarks' bare server.
//
// Fields are read and written byte by byte, most significant first, never
// by laying a struct over the datagram: the layout stays the wire's on
// every compiler and host.
#pragma once

#include <cstdint>

// Opcodes, the first 16-bit field of every packet.
constexpr uint16_t kTftpRrq = 1;
constexpr uint16_t kTftpWrq = 2;
constexpr uint16_t kTftpData = 3;
constexpr uint16_t kTftpAck = 4;
constexpr uint16_t kTftpError = 5;
constexpr uint16_t kTftpOack = 6;

// Error codes, the second field of an ERROR packet.
constexpr uint16_t kTftpErrorUndefined = 0;  // see the message
constexpr uint16_t kTftpErrorNotFound = 1;
constexpr uint16_t kTftpErrorAccess = 2;
constexpr uint16_t kTftpErrorDiskFull = 3;         // or allocation exceeded
constexpr uint16_t kTftpErrorIllegal = 4;          // illegal TFTP operation
constexpr uint16_t kTftpErrorUnknownTransfer = 5;  // unknown transfer ID
constexpr uint16_t kTftpErrorFileExists = 6;
constexpr uint16_t kTftpErrorNoSuchUser = 7;
constexpr uint16_t kTftpErrorOptionRefused = 8;  // RFC 2347

// Big-endian 16-bit fields, most significant byte first.
inline void store_be16(char *at, uint16_t value)
{
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value & 0xff);
}

inline void store_be16(unsigned char *at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xff);
}

inline uint16_t load_be16(const char *at)
{
    return static_cast<uint16_t>((static_cast<unsigned char>(at[0]) << 8) |
                                 static_cast<unsigned char>(at[1]));
}

inline uint16_t load_be16(const unsigned char *at)
{
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}
