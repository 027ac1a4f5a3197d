// tests/common/test_ascii.cpp: ASCII case and hexadecimal digits (common/ascii.h),
// byte by byte.
#include <string>

#include <gtest/gtest.h>

#include "common/ascii.h"

namespace {

TEST(Ascii, OnlyTheTwentySixLettersFold)
{
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // Each of the 256 byte values is tried, high-bit bytes included: ascii_lower changes a
        // byte exactly when it lies in 'A'..'Z', so '@' (64) and 0xC0 come back unchanged.
        EXPECT_EQ(ascii_lower(ch) != ch, c >= 'A' && c <= 'Z') << c;
        EXPECT_EQ(ascii_upper(ch) != ch, c >= 'a' && c <= 'z') << c;
        if (letter) {
            EXPECT_EQ(ascii_lower(ascii_upper(ch)), ascii_lower(ch)) << c;
        }
    }
    struct Case {
        const char *a, *b;
        bool equal;
    };
    // Whole strings are compared, so a length difference such as "blksize" against "blksiz" counts
    // as unequal.
    const Case cases[] = {
        {"BlkSize", "blksize", true},
        {"NUV_FIRMWARE", "nuv_firmware", true},
        {"", "", true},
        {"blksize", "blksiz", false},
        {"a", "b", false},
        // 0xC0 and 0xE0 are one letter in Latin-1 locales; here they stay apart.
        {"\xC0", "\xE0", false},
        // "| 0x20" would make '@' equal to '`' and '[' to '{'.
        {"@[", "`{", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, HexadecimalDigitsBothWays)
{
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hex_value(digits[i]), values[i]) << digits[i];
    // The string is built with length 9, so its trailing NUL is tested too; '/', ':', '@' and '`'
    // each sit one byte outside a digit or letter range.
    for (char c : std::string("gG/:@`x \0", 9))
        EXPECT_EQ(hex_value(c), -1) << static_cast<int>(c);
    EXPECT_EQ(digit_value('9', 10), 9);
    EXPECT_EQ(digit_value('a', 10), -1);
    // The second argument is the base, so '8' in base 8 is out of range and gives -1.
    EXPECT_EQ(digit_value('8', 8), -1);
    std::string lower, upper;
    for (unsigned v = 0; v < 16; ++v) {
        lower += hex_digit_lower(v);
        // v + 0x30 runs from 0x30 to 0x3F, and the expected "0..F" shows only the low four bits
        // choose the digit.
        upper += hex_digit_upper(v + 0x30);  // only the low four bits count
    }
    EXPECT_EQ(lower, "0123456789abcdef");
    EXPECT_EQ(upper, "0123456789ABCDEF");
}

}  // namespace
