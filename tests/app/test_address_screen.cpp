// tests/app/test_address_screen.cpp: the PC address the address screen
// offers when the system would reach the device from another one, and the
// question it asks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/screens.h"

namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(OfferedLocalAddress, OffersOnlyAListedAddressOtherThanTheOneSelected)
{
    const uint32_t wired = ip(10, 1, 0, 2), wifi = ip(192, 168, 5, 20), vpn = ip(172, 16, 0, 7);
    // The list ends at its first 0: an address after it is not listed.
    const uint32_t listed[8] = {wired, wifi, 0, vpn};
    struct Case {
        const char *what;
        uint32_t selected, toward;
        int count, offered;
    };
    const Case cases[] = {
        {"the device is on the second network", wired, wifi, 8, 1},
        {"the device is on the first network", wifi, wired, 8, 0},
        {"the selected address is the one", wifi, wifi, 8, -1},
        {"the lookup failed", wired, 0, 8, -1},
        {"the answer is not listed", wired, ip(10, 9, 9, 9), 8, -1},
        {"the answer is past the list's end", wired, vpn, 8, -1},
        {"the answer is past the count", wired, wifi, 1, -1},
        {"an empty list", wired, wifi, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(offered_local_address(listed, c.count, c.selected, c.toward), c.offered)
            << c.what;
}

TEST(AddressQuestion, NamesThePickedAddressThenTheOneOffered)
{
    char text[160];
    ASSERT_TRUE(format_address_question(text, sizeof text, ip(10, 1, 0, 2), ip(192, 168, 5, 20)));
    EXPECT_STREQ(text,
                 "This PC's address 10.1.0.2 is not on the NUV's network, but 192.168.5.20 "
                 "is.\r\n\r\nUse 192.168.5.20?");
    // The longest addresses still fit the screen's working text.
    ASSERT_TRUE(
        format_address_question(text, sizeof text, ip(255, 255, 255, 255), ip(255, 255, 255, 254)));
    EXPECT_STREQ(text,
                 "This PC's address 255.255.255.255 is not on the NUV's network, but "
                 "255.255.255.254 is.\r\n\r\nUse 255.255.255.254?");
    // A text that would be cut is refused rather than shown cut.
    const size_t whole = std::strlen(text) + 1;
    EXPECT_TRUE(
        format_address_question(text, whole, ip(255, 255, 255, 255), ip(255, 255, 255, 254)));
    EXPECT_FALSE(
        format_address_question(text, whole - 1, ip(255, 255, 255, 255), ip(255, 255, 255, 254)));
}

}  // namespace
