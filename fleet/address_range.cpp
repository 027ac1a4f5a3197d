// fleet/address_range.cpp: CIDR ranges and single addresses, read
// strictly and expanded to the addresses discover will try.
#include "fleet/address_range.h"

#include <cstdio>
#include <unordered_set>

#include "common/ipv4.h"
#include "common/visible_text.h"

namespace fleet {

namespace {

// One decimal number up to `limit` (a prefix length) without a leading
// zero or a sign.
bool read_number(std::string_view text, unsigned limit, unsigned &value)
{
    // Rejects empty text, more than three digits and a leading zero such as "08", so "/024" is no
    // prefix.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Three digits hold at most 999, so the sum cannot overflow before this limit check.
    return value <= limit;
}

}  // namespace

std::string ipv4_text(std::uint32_t a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
    return text;
}

bool add_range(std::string_view range, std::vector<std::uint32_t> &out, std::string &why)
{
    // The range as a message shows it: its start, never a control.
    std::string shown = visible_text(range.substr(0, 64));
    std::size_t slash = range.find('/');
    std::uint32_t base = 0;
    unsigned prefix = 32;
    // Without a slash the whole text is read as an address and prefix stays 32, a single address.
    if (!parse_ipv4(range.substr(0, slash), base) ||
        (slash != std::string_view::npos && !read_number(range.substr(slash + 1), 32, prefix))) {
        why = shown + " is not an IPv4 network in CIDR form (10.1.0.0/24) or an IPv4 address";
        return false;
    }
    std::uint64_t size = std::uint64_t{1} << (32 - prefix);
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if ((base & ~mask) != 0) {
        why = shown + " has bits set after its prefix: the network is " + ipv4_text(base & mask) +
              "/" + std::to_string(prefix);
        return false;
    }
    if (size > kMostDiscoverAddresses) {
        why = shown + " holds " + std::to_string(size) + " addresses; discover takes at most " +
              std::to_string(kMostDiscoverAddresses) + " in all (a /16)";
        return false;
    }
    std::uint32_t last = base + static_cast<std::uint32_t>(size - 1);
    if ((base >> 24) == 0 || (last >> 24) >= 224) {
        why = shown + " holds addresses no device can have (0.x.x.x, multicast or reserved)";
        return false;
    }
    std::uint32_t first = base, stop = last;
    // A /31 or /32 keeps every address; a /30 (size 4) keeps only its middle two.
    if (size >= 4) {
        ++first;  // the network's own address
        --stop;   // its broadcast
    }
    // Addresses already in out from earlier ranges are skipped rather than added twice.
    std::unordered_set<std::uint32_t> taken(out.begin(), out.end());
    // The stop test sits after the push, so a single address (first == stop) is still added once.
    for (std::uint32_t a = first;; ++a) {
        if (taken.insert(a).second) {
            // The cap counts every range so far, and out keeps the addresses pushed before the
            // refusal.
            if (out.size() >= kMostDiscoverAddresses) {
                why = "the ranges hold more than " + std::to_string(kMostDiscoverAddresses) +
                      " addresses in all";
                return false;
            }
            out.push_back(a);
        }
        if (a == stop)
            break;
    }
    return true;
}

}  // namespace fleet
