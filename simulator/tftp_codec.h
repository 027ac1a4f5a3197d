// simulator/tftp_codec.h: the TFTP packets the simulated device
// builds and the decoding of every datagram it sends or receives into a
// log record. Pure: no sockets, no clock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/tftp_packets.h"
#include "simulator/sim_log.h"

namespace sim {

using Bytes = std::vector<unsigned char>;

Bytes ack_packet(long block);  // the block number is sent modulo 65536
Bytes error_packet(int code, const std::string &text);
// A read request for `name` in octet mode with "tsize 0" and "timeout".
Bytes request_packet(const std::string &name, long timeout);

// Fills the wire fields of `r` (opcode, block, name, options, error) from
// a datagram of `length` bytes; a field the datagram is too short for stays
// unset.
void decode(const unsigned char *p, size_t length, PacketRecord &r);

}  // namespace sim
