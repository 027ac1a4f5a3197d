// common/protocol_quoting.cpp: quoting and unquoting the automation
// protocol's texts.
#include "common/protocol_quoting.h"

#include <utility>

#include "common/ascii.h"

namespace {

// The escape letter of a byte that has one, or 0.
char escape_letter(char c)
{
    // Only these five bytes have a letter. A return of 0 means none, and protocol_quote tests it
    // as false.
    switch (c) {
    case '\\': return '\\';
    case '"': return '"';
    case '\r': return 'r';
    case '\n': return 'n';
    case '\t': return 't';
    default: return 0;
    }
}

// The byte an escape letter stands for, or -1 (`x` is read apart).
int escaped_byte(char letter)
{
    // The inverse of escape_letter, so a quoted text that is read back gives the bytes that were
    // quoted.
    switch (letter) {
    case '\\': return '\\';
    case '"': return '"';
    case 'r': return '\r';
    case 'n': return '\n';
    case 't': return '\t';
    default: return -1;
    }
}

}  // namespace

std::string protocol_quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        // A named escape wins over \x, so a tab is written as \t, not \x09.
        if (char letter = escape_letter(c)) {
            out += '\\';
            out += letter;
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += hex_digit_upper(byte >> 4);
            out += hex_digit_upper(byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool protocol_unquote(std::string_view line, std::size_t &at, std::string &out, std::string &why)
{
    if (at >= line.size() || line[at] != '"') {
        why = "a text must begin with a double quote";
        return false;
    }
    // Built apart and moved into `out` only on success, so `out` and `at` stay as they were after
    // any failure.
    std::string text;
    std::size_t i = at + 1;
    for (;;) {
        if (i >= line.size()) {
            why = "unterminated text";
            return false;
        }
        char c = line[i++];
        if (c == '"')
            break;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (i >= line.size()) {
            why = "unterminated text";
            return false;
        }
        char letter = line[i++];
        if (letter == 'x') {
            // Both digits must lie before the line's end. \x1B gives 1*16 + 11 = 27.
            int high = i + 1 < line.size() ? hex_value(line[i]) : -1;
            int low = i + 1 < line.size() ? hex_value(line[i + 1]) : -1;
            if (high < 0 || low < 0) {
                why = "\\x needs two hexadecimal digits";
                return false;
            }
            text += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (int byte = escaped_byte(letter); byte >= 0) {
            text += static_cast<char>(byte);
        } else {
            why = std::string("unknown escape \\") + letter;
            return false;
        }
    }
    out = std::move(text);
    // `at` now points just past the closing quote, where the caller expects a blank or the line's
    // end.
    at = i;
    return true;
}
