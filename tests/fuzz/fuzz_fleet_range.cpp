// tests/fuzz/fuzz_fleet_range.cpp: discover's reader of address ranges over
// arbitrary texts, a line each: never an address outside what the text
// names, never one twice, never more than the bound, and a refusal that
// shows the text rather than sends it.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/ipv4.h"
#include "common/visible_text.h"
#include "fleet/address_range.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::uint32_t> addresses;
    std::size_t at = 0;
    while (at <= input.size()) {
        std::size_t end = std::min(input.find('\n', at), input.size());
        std::string range = input.substr(at, end - at);
        at = end + 1;
        std::vector<std::uint32_t> before = addresses;
        std::string why;
        if (!fleet::add_range(range, addresses, why)) {
            FUZZ_CHECK(!why.empty() && !has_hidden_characters(why));
            FUZZ_CHECK(addresses.size() <= fleet::kMostDiscoverAddresses);
            continue;
        }
        // What this range added lies inside the network it names.
        std::size_t slash = range.find('/');
        std::uint32_t base = 0;
        FUZZ_CHECK(parse_ipv4(range.substr(0, slash), base));
        unsigned prefix = slash == std::string::npos ? 32 : std::stoul(range.substr(slash + 1));
        std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        FUZZ_CHECK(prefix <= 32 && (base & ~mask) == 0);
        FUZZ_CHECK(std::equal(before.begin(), before.end(), addresses.begin()));
        for (std::size_t i = before.size(); i < addresses.size(); ++i) {
            std::uint32_t a = addresses[i];
            FUZZ_CHECK((a & mask) == base);
            FUZZ_CHECK((a >> 24) != 0 && (a >> 24) < 224);
            std::uint32_t back = 0;
            FUZZ_CHECK(parse_ipv4(fleet::ipv4_text(a), back) && back == a);
        }
    }
    FUZZ_CHECK(addresses.size() <= fleet::kMostDiscoverAddresses);
    FUZZ_CHECK(std::set<std::uint32_t>(addresses.begin(), addresses.end()).size() ==
               addresses.size());
    return 0;
}
