// tests/fuzz/fuzz_fleet_version.cpp: nuv-fleet's reader of a device's
// software version over arbitrary texts, a line each (the device's page may
// say anything): what it understands is ordered as an order must be, the
// same with itself, turned around when the two are swapped, and transitive
// over each three in a row; what it refuses stays refused with blanks around.
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/version_order.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int sign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<fleet::Version> read;
    std::size_t at = 0;
    while (at <= input.size()) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        std::string text = input.substr(at, end - at);
        at = end + 1;
        fleet::Version v;
        bool understood = fleet::read_version(text, v);
        fleet::Version again;
        std::string padded = " ";
        padded += text;
        padded += '\t';
        FUZZ_CHECK(fleet::read_version(padded, again) == understood);
        if (!understood)
            continue;
        FUZZ_CHECK(v.count >= 1 && v.count <= fleet::kMostVersionNumbers);
        FUZZ_CHECK(v.letter == 0 || (v.letter >= 'a' && v.letter <= 'z'));
        FUZZ_CHECK(fleet::compare_versions(v, v) == 0);
        FUZZ_CHECK(fleet::compare_versions(v, again) == 0);
        // Written back as numbers and a letter, it reads as the same
        // version (built by appending: GCC 12 warns on "." + a temporary).
        std::string written;
        for (int i = 0; i < v.count; ++i) {
            if (i > 0)
                written += '.';
            written += std::to_string(v.numbers[static_cast<std::size_t>(i)]);
        }
        if (v.letter != 0) {
            written += '(';
            written += v.letter;
            written += ')';
        }
        FUZZ_CHECK(fleet::read_version(written, again) && fleet::compare_versions(v, again) == 0);
        read.push_back(v);
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        const fleet::Version &a = read[i];
        const fleet::Version &b = read[(i + 1) % read.size()];
        const fleet::Version &c = read[(i + 2) % read.size()];
        int ab = sign(fleet::compare_versions(a, b));
        FUZZ_CHECK(ab == -sign(fleet::compare_versions(b, a)));
        int bc = sign(fleet::compare_versions(b, c));
        int ac = sign(fleet::compare_versions(a, c));
        if (ab == bc)
            FUZZ_CHECK(ac == ab);
        if (ab == 0)
            FUZZ_CHECK(ac == bc);
    }
    return 0;
}
