// tests/common/test_protocol_quoting.cpp: the automation protocol's quoting
// (common/protocol_quoting), pinned to literal texts written out here, so
// that a fault in the shared code cannot pass by agreeing with itself on
// both ends of the protocol.
#include <string>

#include <gtest/gtest.h>

#include "common/protocol_quoting.h"

namespace {

// Each case both ways: the quoted form is what the program writes, and
// reading it back gives the text again.
TEST(ProtocolText, QuotesAndUnquotesToTheLetter)
{
    struct Case {
        std::string text, quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain words", R"("plain words")"},
        {"Line one\r\nLine \"two\"\ttab", R"("Line one\r\nLine \"two\"\ttab")"},
        {"back\\slash", R"("back\\slash")"},
        {std::string("nul\0inside", 10), R"("nul\x00inside")"},
        {"\x01\x1F\x7F\x80\xFF", R"("\x01\x1F\x7F\x80\xFF")"},
        {"~ is the last plain byte", R"("~ is the last plain byte")"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(protocol_quote(c.text), c.quoted);
        std::string line = "x " + c.quoted + " rest", out, why;
        size_t at = 2;
        ASSERT_TRUE(protocol_unquote(line, at, out, why)) << c.quoted << ": " << why;
        EXPECT_EQ(out, c.text) << c.quoted;
        EXPECT_EQ(at, 2 + c.quoted.size()) << c.quoted;
    }
}

TEST(ProtocolText, ReadsEitherCaseOfHexDigits)
{
    std::string out, why;
    size_t at = 0;
    ASSERT_TRUE(protocol_unquote(R"("\x4a\x4B")", at, out, why)) << why;
    EXPECT_EQ(out, "JK");
}

TEST(ProtocolText, RefusesMalformedTextsAndSaysWhy)
{
    struct Case {
        std::string line, why;
    };
    const Case cases[] = {
        {"", "a text must begin with a double quote"},
        {"plain", "a text must begin with a double quote"},
        {R"("open)", "unterminated text"},
        {R"("ends in a backslash\)", "unterminated text"},
        {R"("\q")", "unknown escape \\q"},
        {R"("\x4")", "\\x needs two hexadecimal digits"},
        {R"("\x4)", "\\x needs two hexadecimal digits"},
        {R"("\xZZ")", "\\x needs two hexadecimal digits"},
    };
    for (const Case &c : cases) {
        std::string out = "untouched", why;
        size_t at = 0;
        EXPECT_FALSE(protocol_unquote(c.line, at, out, why)) << c.line;
        EXPECT_EQ(why, c.why) << c.line;
        EXPECT_EQ(at, 0u) << c.line;
        EXPECT_EQ(out, "untouched") << c.line;
    }
}

}  // namespace
