// fleet/version_order.cpp: reading a version text and ordering two.
#include "fleet/version_order.h"

#include "common/ascii.h"

namespace fleet {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'; }

std::string_view without_blanks(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

// One number at `at`; `at` ends past its digits.
bool read_number(std::string_view t, std::size_t &at, std::uint32_t &out)
{
    std::size_t start = at;
    std::uint32_t value = 0;
    // At most kMostVersionDigits digits are read, so the value stays below 1,000,000,000 and fits
    // the 32 bits.
    while (at < t.size() && is_digit(t[at]) && at - start < kMostVersionDigits)
        value = value * 10 + static_cast<std::uint32_t>(t[at++] - '0');
    // Fails when there is no digit at all, or when one more digit follows the ninth.
    if (at == start || (at < t.size() && is_digit(t[at])))
        return false;
    out = value;
    return true;
}

}  // namespace

bool read_version(std::string_view text, Version &out)
{
    std::string_view t = without_blanks(text);
    Version v;
    std::size_t at = 0;
    // Each pass reads one number and then its dot. "4." fails because no digit follows the dot,
    // and a seventh number fails on the count.
    for (;;) {
        if (v.count == kMostVersionNumbers ||
            !read_number(t, at, v.numbers[static_cast<std::size_t>(v.count)]))
            return false;
        ++v.count;
        if (at == t.size() || t[at] != '.')
            break;
        ++at;
    }
    // Whatever is left after the last number must be exactly three characters, such as "(b)".
    if (at < t.size()) {
        // "(a)" and nothing after it.
        if (t.size() - at != 3 || t[at] != '(' || !is_letter(t[at + 1]) || t[at + 2] != ')')
            return false;
        v.letter = ascii_lower(t[at + 1]);
    }
    out = v;
    return true;
}

int compare_versions(const Version &a, const Version &b)
{
    for (std::size_t i = 0; i < static_cast<std::size_t>(kMostVersionNumbers); ++i) {
        // A field past a version's count is taken as 0, so 4.1 and 4.1.0 compare equal.
        std::uint32_t x = static_cast<int>(i) < a.count ? a.numbers[i] : 0;
        std::uint32_t y = static_cast<int>(i) < b.count ? b.numbers[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    // A version without a letter has 0, which sorts before any lower-case letter.
    if (a.letter != b.letter)
        return a.letter < b.letter ? -1 : 1;
    return 0;
}

}  // namespace fleet
