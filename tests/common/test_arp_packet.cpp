// tests/common/test_arp_packet.cpp: the ARP packet of discover's neighbour
// pass (common/arp_packet.h) on the wire, byte for byte, and what is read
// as one.
#include <gtest/gtest.h>

#include "common/arp_packet.h"

namespace {

// A request from 10.1.0.1 at 02:00:00:00:00:01 for 10.1.2.3, byte for byte.
TEST(ArpPacket, ARequestIsWrittenAsTheWireHasIt)
{
    ArpMessage request;
    request.operation = kArpRequest;
    const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(request.sender_hardware, mac, 6);
    request.sender_ip = 0x0A010001;
    request.target_ip = 0x0A010203;
    unsigned char packet[kArpPacketSize];
    write_arp(request, packet);
    const unsigned char expected[kArpPacketSize] = {
        0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,  // Ethernet, IPv4, 6, 4, request
        0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x01, 0x00, 0x01,  // sender
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x02, 0x03,  // target
    };
    EXPECT_EQ(std::vector<unsigned char>(packet, packet + kArpPacketSize),
              std::vector<unsigned char>(expected, expected + kArpPacketSize));

    ArpMessage back;
    ASSERT_TRUE(read_arp(packet, sizeof packet, back));
    EXPECT_EQ(back.operation, kArpRequest);
    EXPECT_EQ(back.sender_ip, 0x0A010001u);
    EXPECT_EQ(back.target_ip, 0x0A010203u);
    EXPECT_EQ(std::memcmp(back.sender_hardware, mac, 6), 0);
}

// A reply as a device sends it, padded to Ethernet's minimum, is read; a
// frame that is not ARP of IPv4 over Ethernet is not.
TEST(ArpPacket, OnlyArpOfIpv4OverEthernetIsRead)
{
    ArpMessage reply;
    reply.operation = kArpReply;
    reply.sender_hardware[0] = 0x00;
    reply.sender_hardware[5] = 0x2A;
    reply.sender_ip = 0xC0A80102;
    reply.target_ip = 0xC0A80101;
    unsigned char packet[kArpPacketSize];
    write_arp(reply, packet);
    unsigned char padded[46] = {};
    std::memcpy(padded, packet, sizeof packet);
    ArpMessage read;
    ASSERT_TRUE(read_arp(padded, sizeof padded, read));
    EXPECT_EQ(read.operation, kArpReply);
    EXPECT_EQ(read.sender_ip, 0xC0A80102u);
    EXPECT_EQ(read.sender_hardware[5], 0x2A);

    struct Case {
        const char *what;
        std::size_t at;       // the byte changed
        unsigned char value;  // its new value
        std::size_t length;
    };
    const Case kCases[] = {
        {"one byte short", 0, 0x00, kArpPacketSize - 1},
        {"empty", 0, 0x00, 0},
        {"hardware type of token ring", 1, 0x06, kArpPacketSize},
        {"protocol IPv6", 2, 0x86, kArpPacketSize},
        {"hardware address of 8 bytes", 4, 8, kArpPacketSize},
        {"protocol address of 16 bytes", 5, 16, kArpPacketSize},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        unsigned char changed[kArpPacketSize];
        std::memcpy(changed, packet, sizeof packet);
        changed[c.at] = c.value;
        ArpMessage out;
        EXPECT_FALSE(read_arp(changed, c.length, out));
    }
}

}  // namespace
