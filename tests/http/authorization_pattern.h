// tests/http/authorization_pattern.h: an expected Authorization line with
// stand-ins for what differs from run to run, and the test of a line
// against it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace authorization_pattern {

// The nonce count as the line writes it: 8 hexadecimal digits.
inline std::string nc_text(unsigned nc)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", nc);
    return text;
}

// Stand-ins in an expected line for what differs between runs: the
// response (32 lower-case hexadecimal digits) and the client nonce (1 to
// 4 of them).
constexpr char kResponseDigits = '\x01';
constexpr char kClientNonceDigits = '\x02';

inline bool is_lower_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }

// Whether `line` is `expected`, each stand-in matched by its digits.
inline bool matches(const std::string &line, const std::string &expected)
{
    std::size_t at = 0;
    for (char want : expected) {
        if (want == kResponseDigits || want == kClientNonceDigits) {
            std::size_t most = want == kResponseDigits ? 32 : 4,
                        least = want == kResponseDigits ? 32 : 1;
            std::size_t n = 0;
            while (n < most && at + n < line.size() && is_lower_hex(line[at + n]))
                n++;
            if (n < least)
                return false;
            at += n;
        } else if (at >= line.size() || line[at++] != want) {
            return false;
        }
    }
    return at == line.size();
}

}  // namespace authorization_pattern
