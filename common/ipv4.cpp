// common/ipv4.cpp: the strict dotted IPv4 reader.
#include "common/ipv4.h"

#include <cstddef>

bool parse_ipv4(std::string_view text, uint32_t &address)
{
    uint32_t value = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        std::size_t begin = at;
        unsigned number = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3)
            number = number * 10 + static_cast<unsigned>(text[at++] - '0');
        std::size_t digits = at - begin;
        if (digits == 0 || number > 255 || (digits > 1 && text[begin] == '0'))
            return false;
        value = (value << 8) | number;
    }
    if (at != text.size())
        return false;
    address = value;
    return true;
}
