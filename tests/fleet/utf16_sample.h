// tests/fleet/utf16_sample.h: lists as Windows editors save them as
// "Unicode", made from UTF-8 for the tests of the list reader.
#pragma once

#include <string>

namespace fleettest {

// `utf8` as a Windows editor saves it as "Unicode": UTF-16 with its
// byte-order mark, little-endian or big-endian ("Unicode big endian").
inline std::string utf16(const std::string &utf8, bool little)
{
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    auto unit = [&](unsigned u) {
        char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += little ? std::string{low, high} : std::string{high, low};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int more = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        unsigned code = more == 0 ? b : b & (0x3F >> more);
        for (int k = 1; k <= more; ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(more) + 1;
        if (code < 0x10000) {
            unit(code);
        } else {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace fleettest
