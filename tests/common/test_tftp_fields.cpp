// tests/common/test_tftp_fields.cpp: the reader of a TFTP packet's text
// fields and options (common/tftp_fields), never past a datagram's end.
#include <string>

#include <gtest/gtest.h>

#include "common/tftp_fields.h"

namespace {

using namespace std::string_literals;

// Each datagram below is followed in memory by a zero byte that lies past
// its length: a reader that looked beyond the datagram would find it.
const unsigned char *datagram(const std::string &bytes_and_one_more)
{
    return reinterpret_cast<const unsigned char *>(bytes_and_one_more.data());
}

TEST(TftpFields, ReadsATextToItsZeroAndKeepsACutOneAsItCame)
{
    const std::string error =
        "\0\5\0\3"
        "disk full\0"
        "cut\0"s;
    const size_t length = error.size() - 1;
    size_t at = 4;
    std::string text = "earlier";
    EXPECT_TRUE(read_tftp_text(datagram(error), length, at, text));
    EXPECT_EQ(text, "disk full");
    EXPECT_EQ(at, 14u) << "past the zero";
    EXPECT_FALSE(read_tftp_text(datagram(error), length, at, text));
    EXPECT_EQ(text, "cut");
    EXPECT_EQ(at, length);
    EXPECT_FALSE(read_tftp_text(datagram(error), length, at, text));
    EXPECT_EQ(text, "") << "nothing left";
    EXPECT_EQ(at, length);
}

TEST(TftpFields, ReadsOptionPairsAndKeepsACutLastPairAsFarAsItCame)
{
    struct Case {
        const char *name;
        std::string options;
        TftpOptionList read;
        bool whole;
    };
    const Case cases[] = {
        {"two_pairs",
         "tsize\0"
         "0\0"
         "timeout\0"
         "5\0"s,
         {{"tsize", "0"}, {"timeout", "5"}},
         true},
        {"none", ""s, {}, true},
        {"empty_name_and_value", "\0\0"s, {{"", ""}}, true},
        {"name_without_value",
         "tsize\0"
         "0\0"
         "blksize\0"s,
         {{"tsize", "0"}, {"blksize", ""}},
         false},
        {"value_cut",
         "tsize\0"
         "75"s,
         {{"tsize", "75"}},
         false},
        {"name_cut",
         "tsize\0"
         "0\0"
         "time"s,
         {{"tsize", "0"}, {"time", ""}},
         false},
    };
    for (const Case &c : cases) {
        const std::string oack = "\0\6"s + c.options + "\0"s;
        TftpOptionList read;
        EXPECT_EQ(read_tftp_options(datagram(oack), oack.size() - 1, 2, read), c.whole) << c.name;
        EXPECT_EQ(read, c.read) << c.name;
    }
}

}  // namespace
