// fleet/utf16_text.cpp: UTF-16 with a byte-order mark read as UTF-8, each
// code unit bounds-checked, each surrogate checked for its pair.
#include "fleet/utf16_text.h"

#include <cstdint>

namespace fleet {

namespace {

// Reads the two bytes at `at` as one code unit, so the caller must have checked that both are
// there; bytes 41 00 give 0x0041 little-endian, and 00 41 give the same big-endian.
std::uint32_t unit_at(std::string_view bytes, std::size_t at, Utf16Kind kind)
{
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    return kind == Utf16Kind::little_endian ? byte(at) | byte(at + 1) << 8
                                            : byte(at) << 8 | byte(at + 1);
}

// Writes one to four bytes by the size of `code`; for example, 0xE9 gives C3 A9.
void append_utf8(std::string &out, std::uint32_t code)
{
    auto put = [&](std::uint32_t b) { out += static_cast<char>(b); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | code >> 6);
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | code >> 12);
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | code >> 18);
        put(0x80 | (code >> 12 & 0x3F));
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Utf16Kind utf16_kind(std::string_view bytes)
{
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return Utf16Kind::little_endian;
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return Utf16Kind::big_endian;
    return Utf16Kind::none;
}

bool utf16_to_utf8(std::string_view bytes, Utf16Kind kind, std::string &out, std::size_t &bad_at)
{
    out.clear();
    out.reserve(bytes.size());
    // Starts at 2 to skip the mark, so `kind` has to be the one utf16_kind found for these bytes.
    for (std::size_t at = 2; at < bytes.size();) {
        // A single byte is left over, so the length is odd and `bad_at` is that byte.
        if (bytes.size() - at < 2) {
            bad_at = at;
            return false;
        }
        std::uint32_t unit = unit_at(bytes, at, kind);
        // A low surrogate can only follow a high one, so here it stands alone.
        if (is_low_surrogate(unit)) {
            bad_at = at;
            return false;
        }
        if (!is_high_surrogate(unit)) {
            append_utf8(out, unit);
            at += 2;
            continue;
        }
        // A high surrogate needs a low one right after it; `bad_at` is then the high unit's
        // offset.
        if (bytes.size() - at < 4 || !is_low_surrogate(unit_at(bytes, at + 2, kind))) {
            bad_at = at;
            return false;
        }
        std::uint32_t low = unit_at(bytes, at + 2, kind);
        // For example, D83D then DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        at += 4;
    }
    return true;
}

}  // namespace fleet
