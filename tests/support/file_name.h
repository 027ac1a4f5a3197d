// tests/support/file_name.h: the form of the TFTP file names the program
// draws, for the tests that read them back from the wire or a log.
#pragma once

#include <string>

// "/nuv", one to eight lower-case hexadecimal digits without a leading
// zero (a lone 0 allowed: printf's %x), ".bi" and `suffix`.
inline bool is_drawn_file_name(const std::string &name, char suffix)
{
    const std::string head = "/nuv", tail = std::string(".bi") + suffix;
    if (name.size() < head.size() + 1 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    return digits.size() <= 8 &&
           digits.find_first_not_of("0123456789abcdef") == std::string::npos &&
           (digits.size() == 1 || digits[0] != '0');
}
