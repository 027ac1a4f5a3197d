// common/arp_packet.h: the ARP packet of IPv4 over Ethernet (RFC 826),
// written once for nuv-fleet's neighbour pass and the LAN tests' neighbour
// that answers late.
//
// Fields are read and written byte by byte, most significant first, never
// by laying a struct over the frame. Addresses are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t kArpPacketSize = 28;  // Ethernet and IPv4 addresses
constexpr std::size_t kEthernetAddressSize = 6;
constexpr uint16_t kArpEthernet = 1;   // hardware type
constexpr uint16_t kArpIpv4 = 0x0800;  // protocol type
constexpr uint16_t kArpRequest = 1;    // operation: who has target_ip?
constexpr uint16_t kArpReply = 2;      // operation: sender_ip is at sender_hardware

struct ArpMessage {
    uint16_t operation = 0;
    unsigned char sender_hardware[kEthernetAddressSize]{};
    uint32_t sender_ip = 0;
    unsigned char target_hardware[kEthernetAddressSize]{};
    uint32_t target_ip = 0;
};

namespace arp_detail {

inline void put16(unsigned char *at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xff);
}

inline void put32(unsigned char *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

inline uint16_t get16(const unsigned char *at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

inline uint32_t get32(const unsigned char *at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace arp_detail

// The 28 bytes of `message`, as they follow the Ethernet header.
inline void write_arp(const ArpMessage &message, unsigned char (&out)[kArpPacketSize])
{
    using namespace arp_detail;
    put16(out, kArpEthernet);
    put16(out + 2, kArpIpv4);
    out[4] = kEthernetAddressSize;
    out[5] = 4;
    put16(out + 6, message.operation);
    std::memcpy(out + 8, message.sender_hardware, kEthernetAddressSize);
    put32(out + 14, message.sender_ip);
    std::memcpy(out + 18, message.target_hardware, kEthernetAddressSize);
    put32(out + 24, message.target_ip);
}

// Reads an ARP packet of IPv4 over Ethernet; false for anything else (too
// short, other hardware or protocol, other address lengths). The padding
// that fills a short frame to Ethernet's minimum is ignored.
inline bool read_arp(const unsigned char *bytes, std::size_t length, ArpMessage &message)
{
    using namespace arp_detail;
    if (length < kArpPacketSize || get16(bytes) != kArpEthernet || get16(bytes + 2) != kArpIpv4 ||
        bytes[4] != kEthernetAddressSize || bytes[5] != 4)
        return false;
    message.operation = get16(bytes + 6);
    std::memcpy(message.sender_hardware, bytes + 8, kEthernetAddressSize);
    message.sender_ip = get32(bytes + 14);
    std::memcpy(message.target_hardware, bytes + 18, kEthernetAddressSize);
    message.target_ip = get32(bytes + 24);
    return true;
}
