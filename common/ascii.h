// common/ascii.h: ASCII letter case and hexadecimal digits, written once
// for the system, the platform layer, the tools and the tests.
//
// Only the 26 ASCII letters fold. A locale's toupper could make other
// bytes equal (a byte above 0x7F and a letter, in some locales), and a
// plain "| 0x20" would make control bytes equal to digits; names on the
// wire, resource types and class names must match byte for byte but for
// the case of their letters.
#pragma once

#include <cstddef>
#include <string_view>

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of a digit of `base` (2 to 16), or -1 when `c` is none.
constexpr int digit_value(char c, unsigned base)
{
    int value = hex_value(c);
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The digit of the low four bits of `value`.
constexpr char hex_digit_lower(unsigned value) { return "0123456789abcdef"[value & 15]; }

constexpr char hex_digit_upper(unsigned value) { return "0123456789ABCDEF"[value & 15]; }

static_assert(ascii_equal_ignoring_case("Blksize", "blksize") &&
              !ascii_equal_ignoring_case("a", "ab"));
static_assert(ascii_lower('@') == '@' && ascii_lower('[') == '[' && ascii_upper('`') == '`');
static_assert(digit_value('8', 8) == -1 && digit_value('7', 8) == 7);
static_assert(hex_value('F') == 15 && hex_value('g') == -1 && hex_digit_upper(0xAB) == 'B');
