// tests/common/test_ipv4.cpp: the strict dotted IPv4 reader (common/ipv4).
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/ipv4.h"

namespace {

// The one reading of dotted IPv4 that nuv-fleet, the simulator and the host
// lookup share: four decimal parts 0..255 and nothing else. A leading zero
// is refused, since some readers take "010" for octal 8.
TEST(Ipv4, ReadsOnlyFourPlainDecimalParts)
{
    struct Case {
        std::string text;
        bool read;
        uint32_t address;
    };
    const Case cases[] = {
        {"10.1.0.13", true, 0x0A01000D},
        {"127.0.0.1", true, 0x7F000001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"192.168.100.200", true, 0xC0A864C8},
        {"", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.", false, 0},
        {"1.2.3.4.", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..3.4", false, 0},
        {".1.2.3", false, 0},
        {"010.1.2.3", false, 0},
        {"1.2.3.00", false, 0},
        {"1.2.3.0004", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3.1000", false, 0},
        {"+1.2.3.4", false, 0},
        {"1.-2.3.4", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1. 2.3.4", false, 0},
        {"1.2.3.4\n", false, 0},
        {std::string("1.2.3.4\0", 8), false, 0},
        {"0x1.2.3.4", false, 0},
        {"1.2.3.4a", false, 0},
        {"1,2,3,4", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(parse_ipv4(c.text, address), c.read) << '"' << c.text << '"';
        EXPECT_EQ(address, c.read ? c.address : 0xDEADBEEF) << '"' << c.text << '"';
    }
}

}  // namespace
