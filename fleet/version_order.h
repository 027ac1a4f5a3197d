// fleet/version_order.h: a device's software version read as numbers and a
// letter ("4.1.12(a)": 4, 1, 12, then a) and two versions put in order, so
// that a campaign never takes a device back to older firmware.
//
// A version is one to kMostVersionNumbers decimal numbers joined by dots,
// optionally followed by one ASCII letter in parentheses; blanks around it
// are ignored, nothing else is taken. The text comes from the device's
// page, so anything else is "not understood", never guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fleet {

constexpr int kMostVersionNumbers = 6;
// A number of more digits is no version number (and would not fit).
constexpr std::size_t kMostVersionDigits = 9;

struct Version {
    std::array<std::uint32_t, kMostVersionNumbers> numbers{};
    int count = 0;
    char letter = 0;  // lower case; 0 when the text has none
};

// False when `text` is not a version of that form.
bool read_version(std::string_view text, Version &out);

// Negative when `a` is older than `b`, 0 when they are the same version,
// positive when `a` is newer. Numbers count first, field by field (a
// missing one counts as 0: 4.1 is 4.1.0); then the letter, where none
// comes before a, and a before b. Letter case does not count.
int compare_versions(const Version &a, const Version &b);

}  // namespace fleet
