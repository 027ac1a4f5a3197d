// tests/fleet/test_fleet_input_parts.cpp: what nuv-fleet reads besides its
// list: discover's ranges and --resume's earlier report, each from a table
// of texts with what must come of them; what the messages about them quote.
#include <gtest/gtest.h>

#include "fleet/address_range.h"
#include "fleet/device_list.h"
#include "fleet/resume.h"

namespace fleet {
namespace {

// One row of the range table: the text given to add_range and either the addresses it must yield
// or the refusal it must give.
struct RangeCase {
    const char *text;
    // A count of 0 means add_range must refuse the text; first and last are then empty and unread.
    std::size_t count;  // 0: refused
    // first and last are matched against ipv4_text of the first and last address added; why is a
    // fragment that the refusal message must contain.
    const char *first, *last, *why;
};

// For /24 the count is 256 minus the network and broadcast addresses, so 254; /20 gives 4096 - 2 =
// 4094. The /31 and /32 rows keep every address, and the /19 row is refused by size alone because
// it holds 8192.
constexpr RangeCase kRanges[] = {
    {"10.1.0.0/24", 254, "10.1.0.1", "10.1.0.254", nullptr},
    {"10.1.0.0/27", 30, "10.1.0.1", "10.1.0.30", nullptr},
    {"10.1.0.4/30", 2, "10.1.0.5", "10.1.0.6", nullptr},
    {"10.1.0.4/31", 2, "10.1.0.4", "10.1.0.5", nullptr},
    {"10.1.0.9/32", 1, "10.1.0.9", "10.1.0.9", nullptr},
    {"10.1.0.9", 1, "10.1.0.9", "10.1.0.9", nullptr},
    {"10.1.0.0/20", 4094, "10.1.0.1", "10.1.15.254", nullptr},
    {"10.1.0.0/19", 0, "", "", "holds 8192 addresses; discover takes at most 4096 in all"},
    {"10.1.0.5/24", 0, "", "", "has bits set after its prefix: the network is 10.1.0.0/24"},
    {"10.1.0.0/33", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"10.1.0.0/", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"10.1.0.0/024", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"10.1.0", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"10.1.0.256", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"10.01.0.1", 0, "", "", "is not an IPv4 network in CIDR form"},
    {" 10.1.0.1", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"10.1.0.1 ", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"example.com", 0, "", "", "is not an IPv4 network in CIDR form"},
    {"0.0.0.1", 0, "", "", "holds addresses no device can have"},
    {"224.0.0.0/28", 0, "", "", "holds addresses no device can have"},
    {"223.255.255.252/30", 2, "223.255.255.253", "223.255.255.254", nullptr},
};

TEST(DiscoverRange, EachRangeGivesItsAddressesOrAClearRefusal)
{
    for (const RangeCase &c : kRanges) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint32_t> out;
        std::string why;
        // add_range appends to out and fills why; each row starts with an empty vector, so out
        // holds only that row's addresses.
        bool ok = add_range(c.text, out, why);
        // A wrong yes/no stops the whole test, since the checks below would then read an empty
        // out.
        ASSERT_EQ(ok, c.count != 0) << why;
        if (!ok) {
            // Only a fragment is matched, so the message may carry more, such as the quoted text.
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        ASSERT_EQ(out.size(), c.count);
        EXPECT_EQ(ipv4_text(out.front()), c.first);
        EXPECT_EQ(ipv4_text(out.back()), c.last);
    }
}

// The limit counts distinct addresses across calls on one out vector, not the addresses each range
// holds.
TEST(DiscoverRange, TheRangesTogetherAreBoundedAndTakeEachAddressOnce)
{
    std::vector<std::uint32_t> out;
    std::string why;
    ASSERT_TRUE(add_range("10.1.0.0/24", out, why));
    ASSERT_TRUE(add_range("10.1.0.128/25", out, why)) << "an overlap is no error";
    ASSERT_TRUE(add_range("10.1.0.7", out, why));
    EXPECT_EQ(out.size(), 254u);
    ASSERT_TRUE(add_range("10.2.0.0/21", out, why));
    ASSERT_TRUE(add_range("10.3.0.0/22", out, why));
    // 254 + 2046 + 1022 = 3322; another /22 would bring it to 4344, above 4096, so the next call
    // is refused.
    EXPECT_EQ(out.size(), 254u + 2046 + 1022);
    EXPECT_FALSE(add_range("10.4.0.0/22", out, why));
    EXPECT_NE(why.find("more than 4096 addresses in all"), std::string::npos) << why;
}

// Only the first row carries every field. Rows four to six are outcomes that must not be kept, or
// an address outside the list.
constexpr const char kGoodReport[] =
    "[\n"
    "  {\"line\": 1, \"address\": \"10.1.0.2\", \"product_name\": \"NUV-730\", "
    "\"version_before\": \"4.0.3(b)\", \"version_after\": \"4.1.12(a)\", \"outcome\": "
    "\"upgraded\", \"seconds\": 3.5, \"started_at\": \"2026-12-13T09:00:00.000Z\", \"resumed\": "
    "false},\n"
    "  {\"address\": \"10.1.0.3\", \"outcome\": \"current\", \"product_name\": "
    "\"NUV-\\u00e9\\t\"},\n"
    "  {\"address\": \"10.1.0.4\", \"outcome\": \"delivered\"},\n"
    "  {\"address\": \"10.1.0.5\", \"outcome\": \"failed\"},\n"
    "  {\"address\": \"10.1.0.6\", \"outcome\": \"not started\"},\n"
    "  {\"address\": \"10.9.9.9\", \"outcome\": \"upgraded\"}\n"
    "]\n";

TEST(Resume, OnlyTheUpgradedAndCurrentDevicesOfTheListAreKept)
{
    std::vector<EarlierRow> rows;
    std::string why;
    ASSERT_TRUE(parse_earlier_report(kGoodReport, rows, why)) << why;
    std::vector<DeviceRecord> records(6);
    const char *list[] = {"10.1.0.2", "10.1.0.3", "10.1.0.4", "10.1.0.5", "10.1.0.6", "10.1.0.7"};
    for (int i = 0; i < 6; ++i)
        records[i].entry.address = list[i];
    EXPECT_EQ(keep_finished_devices(records, rows), 2);
    EXPECT_TRUE(records[0].resumed);
    EXPECT_EQ(records[0].outcome, Outcome::upgraded);
    EXPECT_EQ(records[0].stage, Stage::ended);
    // The earlier report's version_before is stored as the record's software_version.
    EXPECT_EQ(records[0].software_version, "4.0.3(b)");
    EXPECT_EQ(records[0].version_after, "4.1.12(a)");
    EXPECT_EQ(records[0].earlier_started_at, "2026-12-13T09:00:00.000Z");
    EXPECT_DOUBLE_EQ(records[0].seconds, 3.5);
    EXPECT_EQ(records[1].outcome, Outcome::current);
    EXPECT_EQ(records[1].product_name, "NUV-\xe9\t") << "the device's byte comes back";
    for (int i = 2; i < 6; ++i) {
        SCOPED_TRACE(list[i]);
        EXPECT_FALSE(records[i].resumed);
        EXPECT_EQ(records[i].stage, Stage::queued) << "it runs again";
    }
}

// Each text must be refused with a message containing its fragment, and rows must be left empty
// even when earlier rows parsed.
TEST(Resume, WhatIsNotAReportIsRefusedWithItsPlace)
{
    struct Bad {
        const char *text, *why;
    };
    const Bad kBad[] = {
        {"", "not a JSON array"},
        {"{}", "not a JSON array"},
        {"[", "an object was expected"},
        {"[{\"address\": \"10.1.0.2\"}]", "row 1 has no \"outcome\""},
        {"[{\"address\": null, \"outcome\": \"failed\"}]", "row 1 has no \"address\""},
        {"[{\"address\": \"10.1.0.2\", \"outcome\": \"failed\"},]", "an object was expected"},
        {"[{\"address\": \"a\", \"address\": \"b\", \"outcome\": \"failed\"}]", "given twice"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"x\": [1]}]", "a text, a number"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"x\": 01}]", "',' or '}'"},
        {"[{\"address\": \"a\", \"outcome\": \"fai\nled\"}]", "a control byte inside a text"},
        {"[{\"address\": \"a\", \"outcome\": \"\\q\"}]", "a bad escape"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\"}] []", "text after the array"},
        {"[{\"address\": \"a\", \"outcome\": \"failed", "a text is not closed"},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.text);
        std::vector<EarlierRow> rows;
        std::string why;
        EXPECT_FALSE(parse_earlier_report(b.text, rows, why));
        EXPECT_NE(why.find(b.why), std::string::npos) << why;
        EXPECT_TRUE(rows.empty());
    }
}

// ---- what a message quotes --------------------------------------------------

// A list line, or a file's name, reaches the terminal only as text.
TEST(Messages, AListsTextIsShownNotSent)
{
    // The list's name and both lines carry control bytes; the second line also carries a two-byte
    // sequence.
    DeviceList list = parse_device_list(
        "10.1.0.2\x1b]0;OWNED\x07\n\xc2\x9b"
        "2J,pw\n",
        "dev\x1b[2Jices.txt");
    ASSERT_EQ(list.problems.size(), 2u);
    // Each control byte is shown as a \x escape, in the file name as well as in the quoted line.
    EXPECT_EQ(list.problems[0],
              "dev\\x1B[2Jices.txt:1: '10.1.0.2\\x1B]0;OWNED\\x07' is not an IPv4 address (four "
              "numbers 0-255 with dots, no leading zeros)");
    // rfind at position 0 checks only the start of the message, so the text of the second refusal
    // past 'is not' is left free.
    EXPECT_EQ(list.problems[1].rfind("dev\\x1B[2Jices.txt:2: '\\u009B2J' is not", 0), 0u)
        << list.problems[1];
}

}  // namespace
}  // namespace fleet
