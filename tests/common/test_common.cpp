// tests/common/test_common.cpp: the helpers of common/, pinned to literal
// texts written out here, so that a fault in the shared code cannot pass
// by agreeing with itself on both ends of the automation protocol.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/ascii.h"
#include "common/device_contract.h"
#include "common/ipv4.h"
#include "common/protocol_quoting.h"
#include "common/route_lookup.h"
#include "common/tftp_fields.h"
#include "common/visible_text.h"
#include "common/write_all.h"

namespace {

using namespace std::string_literals;

TEST(Ascii, OnlyTheTwentySixLettersFold)
{
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(ascii_lower(ch) != ch, c >= 'A' && c <= 'Z') << c;
        EXPECT_EQ(ascii_upper(ch) != ch, c >= 'a' && c <= 'z') << c;
        if (letter) {
            EXPECT_EQ(ascii_lower(ascii_upper(ch)), ascii_lower(ch)) << c;
        }
    }
    struct Case {
        const char *a, *b;
        bool equal;
    };
    const Case cases[] = {
        {"BlkSize", "blksize", true},
        {"NUV_FIRMWARE", "nuv_firmware", true},
        {"", "", true},
        {"blksize", "blksiz", false},
        {"a", "b", false},
        // 0xC0 and 0xE0 are one letter in Latin-1 locales; here they stay apart.
        {"\xC0", "\xE0", false},
        // "| 0x20" would make '@' equal to '`' and '[' to '{'.
        {"@[", "`{", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, HexadecimalDigitsBothWays)
{
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hex_value(digits[i]), values[i]) << digits[i];
    for (char c : std::string("gG/:@`x \0", 9))
        EXPECT_EQ(hex_value(c), -1) << static_cast<int>(c);
    EXPECT_EQ(digit_value('9', 10), 9);
    EXPECT_EQ(digit_value('a', 10), -1);
    EXPECT_EQ(digit_value('8', 8), -1);
    std::string lower, upper;
    for (unsigned v = 0; v < 16; ++v) {
        lower += hex_digit_lower(v);
        upper += hex_digit_upper(v + 0x30);  // only the low four bits count
    }
    EXPECT_EQ(lower, "0123456789abcdef");
    EXPECT_EQ(upper, "0123456789ABCDEF");
}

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

// The one reading of dotted IPv4 that nuv-fleet, the simulator and the host
// lookup share: four decimal parts 0..255 and nothing else. A leading zero
// is refused, since some readers take "010" for octal 8.
TEST(Ipv4, ReadsOnlyFourPlainDecimalParts)
{
    struct Case {
        std::string text;
        bool read;
        uint32_t address;
    };
    const Case cases[] = {
        {"10.1.0.13", true, 0x0A01000D},
        {"127.0.0.1", true, 0x7F000001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"192.168.100.200", true, 0xC0A864C8},
        {"", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.", false, 0},
        {"1.2.3.4.", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..3.4", false, 0},
        {".1.2.3", false, 0},
        {"010.1.2.3", false, 0},
        {"1.2.3.00", false, 0},
        {"1.2.3.0004", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3.1000", false, 0},
        {"+1.2.3.4", false, 0},
        {"1.-2.3.4", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1. 2.3.4", false, 0},
        {"1.2.3.4\n", false, 0},
        {std::string("1.2.3.4\0", 8), false, 0},
        {"0x1.2.3.4", false, 0},
        {"1.2.3.4a", false, 0},
        {"1,2,3,4", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(parse_ipv4(c.text, address), c.read) << '"' << c.text << '"';
        EXPECT_EQ(address, c.read ? c.address : 0xDEADBEEF) << '"' << c.text << '"';
    }
}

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

// Four times a pipe's buffer, read slowly while a 1 ms timer interrupts the
// writer without SA_RESTART: the writes stop part-way and with EINTR, and
// every byte must still arrive once, in order.
TEST(WriteAll, WritesEverythingThroughPartialAndInterruptedWrites)
{
    std::string data(4 * 65536, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    struct sigaction tick = {};
    struct sigaction old = {};
    tick.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &tick, &old), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    std::string got;
    std::thread reader([&] {
        // The timer's signals go to the writer only.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char chunk[4096];
        ssize_t n;
        while ((n = read(ends[0], chunk, sizeof chunk)) != 0) {
            if (n > 0)
                got.append(chunk, static_cast<size_t>(n));
            usleep(2000);  // the writer meets a full pipe, and the timer, often
        }
    });
    bool written = write_all(ends[1], data);
    close(ends[1]);
    reader.join();
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

TEST(WriteAll, FalseWhenTheReaderHasGone)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    auto old = signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(write_all(ends[1], "nobody reads this\n"));
    signal(SIGPIPE, old);
    close(ends[1]);
}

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

// The upgrade command as the device reads it, byte for byte: the
// simulated device finds the path and the scheme by the parts cut from the
// one form that the upgrader fills in, so a form changed in one place
// must still cut where the device looks.
TEST(DeviceContract, TheCommandReadsAsTheDeviceExpects)
{
    EXPECT_EQ(kUpgradeCommandPath, "/admin/upgrade?");
    EXPECT_EQ(kUpgradeFetchScheme, "tftp://");
    char target[128];
    std::snprintf(target, sizeof target, kUpgradeCommandFormat, 10u, 1u, 0u, 2u, 69u,
                  "/nuv1a2b3c4d.bi1");
    EXPECT_STREQ(target, "/admin/upgrade?tftp://10.1.0.2:69/nuv1a2b3c4d.bi1");
    EXPECT_STREQ(kDeviceInfoPage, "/admin/advanced");
    EXPECT_EQ(kDevicePort, 80);
    const std::string labels[] = {"Product Name:", "MAC Address:", "Software Version:",
                                  "Hardware Version:", "Serial Number:"};
    ASSERT_EQ(kDeviceLabelCount, 5);
    for (int i = 0; i < kDeviceLabelCount; ++i)
        EXPECT_EQ(kDeviceLabels[i], labels[i]) << i;
}

// The lookup on this host's loopback: the local route of 127.0.0.0/8 names
// 127.0.0.1 as its source, whatever loopback address the device has.
// Connecting a UDP socket sends nothing, so no device needs to be there.
TEST(LocalAddressToward, LoopbackDevicesAreReachedFromTheLoopbackSource)
{
    EXPECT_EQ(local_address_toward(0x7f001e09), 0x7f000001u);  // 127.0.30.9
    EXPECT_EQ(local_address_toward(0x7f000001), 0x7f000001u);
}

}  // namespace
