// tests/common/test_visible_text.cpp: the escape of texts from outside the
// program (common/visible_text) before they reach a terminal.
#include <string>

#include <gtest/gtest.h>

#include "common/visible_text.h"

namespace {

using namespace std::string_literals;

// Texts from the LAN reach a terminal only as what a person can read: each
// row is a way a hostile page could steer the terminal, or a text that
// must come through as it is.
TEST(VisibleText, EscapesEveryControlAndKeepsWhatPrints)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"4.1.12(a)", "4.1.12(a)"},
        {"", ""},
        {"a\\b", "a\\b"},
        // OSC 0 (set the title), BEL, CSI 2J (erase the screen).
        {"4.1.12(a)\x1b]0;OWNED\x07\x1b[2J", "4.1.12(a)\\x1B]0;OWNED\\x07\\x1B[2J"},
        {"\t\r\n\x7f", "\\x09\\x0D\\x0A\\x7F"},
        // C1 controls as single bytes: CSI, OSC, and the edges of the range.
        {"x\x9b"
         "2Jy\x9d",
         "x\\x9B2Jy\\x9D"},
        {"\x80\x9f", "\\x80\\x9F"},
        // C1 controls in UTF-8: C2 9B is CSI, C2 9D is OSC.
        {"NUV\xc2\x9b"
         "2J",
         "NUV\\u009B2J"},
        {"\xc2\x80\xc2\x9f", "\\u0080\\u009F"},
        // Bidirectional controls (RIGHT-TO-LEFT OVERRIDE, ISOLATES, marks).
        {"NUV-\xe2\x80\xae"
         "037",
         "NUV-\\u202E037"},
        {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\\u2066x\\u2069\\u200F\\u061C"},
        {"a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
        // What shows nothing: a spreadsheet's byte-order mark, the
        // zero-width space and joiner, the word joiner, the soft hyphen.
        {"\xef\xbb\xbf"
         "Address",
         "\\uFEFFAddress"},
        {"10.1.0.13\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xc2\xad",
         "10.1.0.13\\u200B\\u200D\\u2060\\u00AD"},
        // Printable characters of UTF-8 come through: no-break space,
        // e acute, the euro sign, an emoji.
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Bytes of no well-formed character: a Latin-1 letter, an overlong
        // ESC (C0 9B), a cut character, a surrogate, past U+10FFFF.
        {"caf\xe9", "caf\\xE9"},
        {"\xc0\x9b", "\\xC0\\x9B"},
        {"\xe2\x80", "\\xE2\\x80"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a\0b"s, "a\\x00b"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(visible_text(c.in), c.out) << c.out;
        EXPECT_EQ(has_hidden_characters(c.in), c.in != c.out) << c.out;
    }
    // What comes out holds nothing to escape: a second pass changes nothing.
    for (const Case &c : cases)
        EXPECT_FALSE(has_hidden_characters(visible_text(c.in))) << c.out;
}

}  // namespace
