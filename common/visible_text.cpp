// common/visible_text.cpp: the escapes of texts from outside the program.
#include "common/visible_text.h"

#include <cstdint>

#include "common/ascii.h"

namespace {

// The length of the well-formed UTF-8 character at the start of `t` and
// its code point, or 0 when the first byte starts none (a lone
// continuation byte, an overlong form, a surrogate, a cut character).
std::size_t utf8_character(std::string_view t, std::uint32_t &code)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    unsigned char first = byte(0);
    std::size_t length;
    std::uint32_t lowest;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1Fu;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0Fu;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (t.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Characters that are well formed but steer the terminal or the reading
// order rather than show something, or show nothing at all: the zero-width
// ones and the byte-order mark that a spreadsheet puts before a file's
// first field would make two different texts look the same.
bool is_hidden_code_point(std::uint32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x2028 || code == 0x2029 || code == 0x00AD || code == 0x180E ||
           (code >= 0x200B && code <= 0x200D) || (code >= 0x2060 && code <= 0x2064) ||
           code == 0xFEFF;
}

void append_byte_escape(std::string &out, unsigned char b)
{
    out += "\\x";
    out += hex_digit_upper(b >> 4);
    out += hex_digit_upper(b);
}

void append_code_point_escape(std::string &out, std::uint32_t code)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex_digit_upper(code >> shift);
}

}  // namespace

void append_visible_text(std::string &out, std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[at]);
        if (b >= 0x20 && b < 0x7F) {
            out += text[at++];
            continue;
        }
        std::uint32_t code = 0;
        std::size_t length = b >= 0x80 ? utf8_character(text.substr(at), code) : 0;
        if (length == 0) {
            append_byte_escape(out, b);
            ++at;
        } else if (is_hidden_code_point(code)) {
            append_code_point_escape(out, code);
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
}

std::string visible_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_visible_text(out, text);
    return out;
}

bool has_hidden_characters(std::string_view text) { return visible_text(text) != text; }
