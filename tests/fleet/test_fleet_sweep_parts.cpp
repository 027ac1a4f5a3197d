// tests/fleet/test_fleet_sweep_parts.cpp: the sweep's parts that need no
// network: the ARP packet on the wire, the neighbour table's room, and the
// sweep's options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/arp_packet.h"
#include "fleet/fleet_options.h"
#include "fleet/linux/neighbour_table.h"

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

// The sweep keeps the machine's neighbour table under 7/16 of its hard
// limit, whatever the rest of the machine holds.
TEST(NeighbourTable, TheRoomLeftStaysUnderHalfTheHardLimit)
{
    struct Case {
        long entries, hard_limit;
        std::size_t room;
    };
    const Case kCases[] = {
        {0, 1024, 448},   // the default limit: 448 at most
        {21, 1024, 427},  // the LAN's live hosts already there
        {447, 1024, 1},   // one below the ceiling
        {448, 1024, 0},   // at it
        {828, 1024, 0},   // past half (what the plain TCP pass reached)
        {0, 8192, 3584},  // a machine with a larger table
        {0, 16, 7},       // a tiny one
        {-1, 1024, 448},  // entries not known: the limit alone
        {0, -1, 0},       // no limit known: no room
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.entries) + " of " + std::to_string(c.hard_limit));
        fleet::NeighbourTable table{c.entries, c.hard_limit};
        EXPECT_EQ(fleet::neighbour_room(table), c.room);
        if (c.hard_limit > 0) {
            EXPECT_LT(fleet::neighbour_ceiling(c.hard_limit) * 2, c.hard_limit);
        }
    }
}

fleet::Parsed parse(std::vector<std::string> args, fleet::FleetOptions &options, std::string &why)
{
    args.insert(args.begin(), "nuv-fleet");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    return fleet::parse_fleet_options(static_cast<int>(argv.size()), argv.data(), options, why);
}

TEST(SweepOptions, DiscoverTakesTheSweepsLimitsWithinTheirBounds)
{
    fleet::FleetOptions defaults;
    std::string why;
    ASSERT_EQ(parse({"discover", "10.1.0.0/24"}, defaults, why), fleet::Parsed::run) << why;
    EXPECT_EQ(defaults.sweep.rate, 2000);
    EXPECT_EQ(defaults.sweep.at_once, 64);
    EXPECT_EQ(defaults.sweep.limit_ms, 1000);

    fleet::FleetOptions set;
    ASSERT_EQ(parse({"discover", "10.1.0.0/24", "--sweep-rate", "500", "--sweep-parallel", "128",
                     "--sweep-limit", "2.5"},
                    set, why),
              fleet::Parsed::run)
        << why;
    EXPECT_EQ(set.sweep.rate, 500);
    EXPECT_EQ(set.sweep.at_once, 128);
    EXPECT_EQ(set.sweep.limit_ms, 2500);

    struct Case {
        std::vector<std::string> args;
        const char *why;
    };
    const Case kCases[] = {
        {{"discover", "10.1.0.0/24", "--sweep-rate", "9"}, "--sweep-rate '9': must be a number"},
        {{"discover", "10.1.0.0/24", "--sweep-rate", "20001"}, "from 10 to 20000"},
        {{"discover", "10.1.0.0/24", "--sweep-rate", "1e3"}, "--sweep-rate '1e3': must be"},
        {{"discover", "10.1.0.0/24", "--sweep-parallel", "0"}, "from 1 to 512"},
        {{"discover", "10.1.0.0/24", "--sweep-parallel", "513"}, "from 1 to 512"},
        {{"discover", "10.1.0.0/24", "--sweep-limit", "0.05"}, "from 0.1 to 10"},
        {{"discover", "10.1.0.0/24", "--sweep-limit", "11"}, "from 0.1 to 10"},
        {{"discover", "10.1.0.0/24", "--sweep-limit", "nan"}, "from 0.1 to 10"},
        {{"discover", "10.1.0.0/24", "--sweep-limit"}, "option '--sweep-limit' needs a value"},
        {{"inventory", "devices.txt", "--sweep-rate", "100"}, "are for discover"},
        {{"upgrade", "devices.txt", "--sweep-limit", "2"}, "are for discover"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        fleet::FleetOptions options;
        std::string reason;
        EXPECT_EQ(parse(c.args, options, reason), fleet::Parsed::bad);
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
}

}  // namespace
