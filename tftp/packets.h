// tftp/packets.h: the sizes of the packets the upgrader sends and reads;
// the formats themselves (opcodes, error codes, big-endian fields) are in
// common/tftp_packets.h, shared with the simulated device and the tests.
#pragma once

#include <cstdint>

#include "common/tftp_packets.h"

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
