// tests/fleet/test_fleet_readers.cpp: what nuv-fleet reads besides its
// list: discover's ranges and --resume's earlier report, each from a table
// of texts with what must come of them; how long the readers take on the
// largest input they accept; what the messages about them quote.
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "common/visible_text.h"
#include "fleet/address_range.h"
#include "fleet/device_list.h"
#include "fleet/resume.h"

namespace fleet {
namespace {

struct RangeCase {
    const char *text;
    std::size_t count;  // 0: refused
    const char *first, *last, *why;
};

constexpr RangeCase kRanges[] = {
    {"10.1.0.0/24", 254, "10.1.0.1", "10.1.0.254", nullptr},
    {"10.1.0.0/27", 30, "10.1.0.1", "10.1.0.30", nullptr},
    {"10.1.0.4/30", 2, "10.1.0.5", "10.1.0.6", nullptr},
    {"10.1.0.4/31", 2, "10.1.0.4", "10.1.0.5", nullptr},
    {"10.1.0.9/32", 1, "10.1.0.9", "10.1.0.9", nullptr},
    {"10.1.0.9", 1, "10.1.0.9", "10.1.0.9", nullptr},
    {"10.1.0.0/20", 4094, "10.1.0.1", "10.1.15.254", nullptr},
    {"10.1.0.0/16", 65534, "10.1.0.1", "10.1.255.254", nullptr},
    {"10.0.0.0/15", 0, "", "", "holds 131072 addresses; discover takes at most 65536 in all"},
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
        bool ok = add_range(c.text, out, why);
        ASSERT_EQ(ok, c.count != 0) << why;
        if (!ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        ASSERT_EQ(out.size(), c.count);
        EXPECT_EQ(ipv4_text(out.front()), c.first);
        EXPECT_EQ(ipv4_text(out.back()), c.last);
    }
}

TEST(DiscoverRange, TheRangesTogetherAreBoundedAndTakeEachAddressOnce)
{
    std::vector<std::uint32_t> out;
    std::string why;
    ASSERT_TRUE(add_range("10.1.0.0/24", out, why));
    ASSERT_TRUE(add_range("10.1.0.128/25", out, why)) << "an overlap is no error";
    ASSERT_TRUE(add_range("10.1.0.7", out, why));
    EXPECT_EQ(out.size(), 254u);
    ASSERT_TRUE(add_range("10.2.0.0/17", out, why));
    ASSERT_TRUE(add_range("10.3.0.0/18", out, why));
    ASSERT_TRUE(add_range("10.4.0.0/19", out, why));
    ASSERT_TRUE(add_range("10.5.0.0/20", out, why));
    EXPECT_EQ(out.size(), 254u + 32766 + 16382 + 8190 + 4094);
    EXPECT_FALSE(add_range("10.6.0.0/20", out, why));
    EXPECT_NE(why.find("more than 65536 addresses in all"), std::string::npos) << why;
}

// ---- --resume ---------------------------------------------------------------

const RunFacts kThisRun{"NUV-730/720 Firmware Upgrade", "4.1.12(a)", {}};

// A row as nuv-fleet writes it, for this run's program or another's.
std::string written_row(const std::string &address, Outcome outcome, Mode mode = Mode::upgrade,
                        const RunFacts &facts = kThisRun)
{
    DeviceRecord r;
    r.entry = {1, address, false, ""};
    r.stage = Stage::ended;
    r.outcome = outcome;
    r.have_info = true;
    r.product_name = "NUV-730";
    r.software_version = "4.0.3(b)";
    r.have_version_after = outcome == Outcome::upgraded;
    r.version_after = "4.1.12(a)";
    r.seconds = 3.5;
    r.started_wall_ms = 1796801715123;
    std::string json = json_report({r}, mode, facts);
    return json.substr(4, json.size() - 7);  // the object alone, without "[\n  " and "\n]\n"
}

struct ResumeRowCase {
    const char *label;
    const char *address;
    std::string row;    // its JSON
    bool listed;        // its address is in this run's list
    bool kept;          // the device is not started again
    const char *doubt;  // a part of why the row is not believed; null: no word said
};

TEST(Resume, OnlyRowsThisProgramWroteOfDoneDevicesAreBelieved)
{
    const RunFacts other_program{"NUV-1200/2200 Firmware Upgrade", "2.4.1(c)", {}};
    const RunFacts other_firmware{"NUV-730/720 Firmware Upgrade", "4.1.13(a)", {}};
    std::string no_firmware = written_row("10.1.0.8", Outcome::upgraded);
    std::size_t cut = no_firmware.find(", \"firmware_version\"");
    no_firmware.erase(cut, no_firmware.find(", \"resumed\"") - cut);
    const ResumeRowCase kCases[] = {
        {"upgraded", "10.1.0.2", written_row("10.1.0.2", Outcome::upgraded), true, true, nullptr},
        {"current_in_an_inventory", "10.1.0.3",
         written_row("10.1.0.3", Outcome::current, Mode::inventory), true, true, nullptr},
        {"another_program", "10.1.0.4",
         written_row("10.1.0.4", Outcome::upgraded, Mode::upgrade, other_program), true, false,
         "its program is \"NUV-1200/2200 Firmware Upgrade\" with firmware \"2.4.1(c)\", not "
         "\"NUV-730/720 Firmware Upgrade\" with \"4.1.12(a)\""},
        {"other_firmware", "10.1.0.5",
         written_row("10.1.0.5", Outcome::current, Mode::upgrade, other_firmware), true, false,
         "with firmware \"4.1.13(a)\", not"},
        {"bare", "10.1.0.6", "{\"address\": \"10.1.0.6\", \"outcome\": \"upgraded\"}", true, false,
         "its program is none with firmware none"},
        {"bare_with_the_facts", "10.1.0.7",
         "{\"address\": \"10.1.0.7\", \"outcome\": \"upgraded\", \"program\": \"NUV-730/720 "
         "Firmware Upgrade\", \"firmware_version\": \"4.1.12(a)\"}",
         true, false, "it has no \"line\", a field nuv-fleet writes"},
        {"no_firmware_field", "10.1.0.8", no_firmware, true, false, "with firmware none"},
        {"failed", "10.1.0.9", written_row("10.1.0.9", Outcome::failed), true, false, nullptr},
        {"delivered", "10.1.0.10", written_row("10.1.0.10", Outcome::delivered), true, false,
         nullptr},
        {"not_in_the_list", "10.9.9.1", written_row("10.9.9.1", Outcome::failed), false, false,
         nullptr},
        {"not_in_the_list_bare", "10.9.9.2",
         "{\"address\": \"10.9.9.2\", \"outcome\": \"upgraded\"}", false, false, nullptr},
    };
    std::string report = "[";
    std::vector<DeviceRecord> records;
    for (const ResumeRowCase &c : kCases) {
        report += (report.size() > 1 ? ",\n" : "\n") + c.row;
        if (c.listed) {
            records.emplace_back();
            records.back().entry.address = c.address;
        }
    }
    report += "\n]\n";
    records.emplace_back();
    records.back().entry.address = "10.1.0.99";  // in no row: it runs

    std::vector<EarlierRow> rows;
    std::string why;
    ASSERT_TRUE(parse_earlier_report(report, rows, why)) << why << report;
    ResumeResult result = keep_finished_devices(records, rows, kThisRun);
    std::size_t record = 0, doubt = 0;
    std::vector<std::string> others;
    for (const ResumeRowCase &c : kCases) {
        SCOPED_TRACE(c.label);
        if (!c.listed) {
            others.push_back(c.address);
            continue;
        }
        const DeviceRecord &r = records[record++];
        EXPECT_EQ(r.resumed, c.kept);
        EXPECT_EQ(r.stage, c.kept ? Stage::ended : Stage::queued);
        if (c.doubt != nullptr) {
            ASSERT_LT(doubt, result.doubted.size());
            const std::string &said = result.doubted[doubt++];
            EXPECT_NE(said.find(c.doubt), std::string::npos) << said;
            EXPECT_NE(said.find(std::string("(") + c.address + ")"), std::string::npos) << said;
            EXPECT_NE(said.find("the device runs again"), std::string::npos) << said;
        }
    }
    EXPECT_EQ(result.kept, 2);
    EXPECT_EQ(doubt, result.doubted.size());
    ASSERT_EQ(result.other_rows.size(), others.size());
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(result.other_rows[i].field("address")->text, others[i]);
    EXPECT_FALSE(records.back().resumed);
    // The believed rows' facts, as the new report writes them again.
    EXPECT_EQ(records[0].outcome, Outcome::upgraded);
    EXPECT_EQ(records[0].software_version, "4.0.3(b)");
    EXPECT_EQ(records[0].version_after, "4.1.12(a)");
    EXPECT_EQ(records[0].earlier_started_at, "2026-12-09T07:35:15.123Z");
    EXPECT_DOUBLE_EQ(records[0].seconds, 3.5);
    EXPECT_EQ(records[1].outcome, Outcome::current);
    EXPECT_EQ(records[1].software_version, "4.0.3(b)") << "an inventory's software_version";
}

TEST(Resume, WhatIsNotAReportIsRefusedWithItsPlace)
{
    struct Bad {
        const char *text, *why;
    };
    const Bad kBad[] = {
        {"", "not a JSON array"},
        {"{}", "not a JSON array"},
        {"[", "an object was expected"},
        {"[{\"address\": \"10.1.0.2\"}]", "row 1 has no \"outcome\" text"},
        {"[{\"address\": null, \"outcome\": \"failed\"}]", "row 1 has no \"address\" text"},
        {"[{\"address\": 10, \"outcome\": \"failed\"}]", "row 1 has no \"address\" text"},
        {"[{\"address\": \"10.1.0.2\", \"outcome\": \"failed\"},]", "an object was expected"},
        {"[{\"address\": \"a\", \"address\": \"b\", \"outcome\": \"failed\"}]",
         "at byte 18: the field \"address\" is given twice"},
        {"[{\"x\\u001b]0;T\\u0007\": 1, \"x\\u001b]0;T\\u0007\": 2}]",
         "the field \"x\\x1B]0;T\\x07\" is given twice"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"x\": [1]}]", "a text, a number"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"x\": 01}]", "',' or '}'"},
        {"[{\"address\": \"a\", \"outcome\": \"fai\nled\"}]", "a control byte inside a text"},
        {"[{\"address\": \"a\", \"outcome\": \"\\q\"}]", "a bad escape"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\"}] []", "text after the array"},
        {"[{\"address\": \"a\", \"outcome\": \"failed", "a text is not closed"},
        // Numbers JSON cannot hold as a double, and longer than any
        // nuv-fleet writes, are refused where they stand, never cut.
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"seconds\": 1e999}]",
         "at byte 50: the number 1e999 is beyond what a report holds"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"seconds\": -1.5E+400}]",
         "the number -1.5E+400 is beyond"},
        {"[{\"address\": \"a\", \"outcome\": \"failed\", \"line\": "
         "12345678901234567890123456789012}]",
         "a number longer than 31 characters"},
        // One row per device: of two, neither could be believed.
        {"[{\"address\": \"10.1.0.2\", \"outcome\": \"failed\"},\n"
         " {\"address\": \"10.1.0.3\", \"outcome\": \"failed\"},\n"
         " {\"address\": \"10.1.0.2\", \"outcome\": \"upgraded\"}]",
         "rows 1 and 3 both give the address 10.1.0.2"},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.text);
        std::vector<EarlierRow> rows;
        std::string why;
        EXPECT_FALSE(parse_earlier_report(b.text, rows, why));
        EXPECT_NE(why.find(b.why), std::string::npos) << why;
        EXPECT_FALSE(has_hidden_characters(why)) << why;
        EXPECT_TRUE(rows.empty());
    }
    std::vector<EarlierRow> rows;
    std::string why;
    EXPECT_TRUE(parse_earlier_report(
        "[{\"address\": \"a\", \"outcome\": \"failed\", \"line\": 1234567890123456789012345678901, "
        "\"seconds\": -1.5e-400}]",
        rows, why))
        << "31 characters, and a number too small to tell from 0: " << why;
}

// ---- sizes ------------------------------------------------------------------

// The readers grow in step with their input: the largest report --resume
// takes (16 MiB), as one row of a million fields, as rows nuv-fleet writes
// or as short rows matched to a long list, and a list of 50,000 lines each
// read well inside the bound. Before, a field was checked against every field before it and a
// row against every device: 160,000 fields took 17 s to 49 s, 200,000 rows
// against 20,000 devices 25 s to 39 s, 50,000 lines 2 s to 5 s.
constexpr double kSlow = FLEET_SLOW_FACTOR;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string address_of(int i)
{
    return "10." + std::to_string(1 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

TEST(Sizes, A16MiBReportIsReadInUnderTwoSeconds)
{
    std::string one_row = "[{\"address\": \"10.1.0.2\", \"outcome\": \"failed\"";
    for (int i = 0; one_row.size() < kEarlierReportLimit - 64; ++i)
        one_row += ", \"f" + std::to_string(i) + "\": " + std::to_string(i);
    one_row += "}]";
    std::vector<EarlierRow> rows;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(parse_earlier_report(one_row, rows, why)) << why;
    double seconds = seconds_since(start);
    std::printf("fleet-report: a 16 MiB row of %zu fields read in %.2f s\n", rows[0].fields.size(),
                seconds);
    EXPECT_LT(seconds, 2.0 * kSlow);

    std::string many_rows = "[";
    int count = 0;
    while (many_rows.size() < kEarlierReportLimit - 1024) {
        many_rows +=
            (count == 0 ? "\n" : ",\n") + written_row(address_of(count), Outcome::upgraded);
        ++count;
    }
    many_rows += "\n]\n";
    std::vector<DeviceRecord> records(static_cast<std::size_t>(count / 2));
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].entry.address = address_of(static_cast<int>(2 * i));
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(parse_earlier_report(many_rows, rows, why)) << why;
    ResumeResult result = keep_finished_devices(records, rows, kThisRun);
    seconds = seconds_since(start);
    std::printf(
        "fleet-report: a 16 MiB report of %d rows read and matched to %zu devices in "
        "%.2f s\n",
        count, records.size(), seconds);
    EXPECT_LT(seconds, 2.0 * kSlow);
    EXPECT_EQ(result.kept, static_cast<int>(records.size()));
    EXPECT_EQ(result.other_rows.size(), static_cast<std::size_t>(count) - records.size());
}

// Short rows, as many as 16 MiB holds, matched to the 50,000 devices of a
// long list: a row compared with every device would take minutes.
TEST(Sizes, ManyRowsAreMatchedToAListInOneLookEach)
{
    std::string report = "[";
    int count = 0;
    while (report.size() < kEarlierReportLimit - 128) {
        report += (count == 0 ? "\n{\"address\": \"" : ",\n{\"address\": \"") + address_of(count) +
                  "\", \"outcome\": \"failed\"}";
        ++count;
    }
    report += "\n]\n";
    std::vector<DeviceRecord> records(50000);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].entry.address = address_of(static_cast<int>(3 * i));
    std::vector<EarlierRow> rows;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(parse_earlier_report(report, rows, why)) << why;
    ResumeResult result = keep_finished_devices(records, rows, kThisRun);
    double seconds = seconds_since(start);
    std::printf("fleet-report: %d rows (16 MiB) read and matched to 50,000 devices in %.2f s\n",
                count, seconds);
    EXPECT_LT(seconds, 2.0 * kSlow);
    EXPECT_EQ(result.kept, 0) << "a failed device runs again";
    EXPECT_EQ(result.other_rows.size(), static_cast<std::size_t>(count) - records.size());
}

TEST(Sizes, TheListsRepeatsAreFoundInOneLookEach)
{
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += address_of(i) + "\n";
    text += address_of(49999) + "\n";
    auto start = std::chrono::steady_clock::now();
    DeviceList list = parse_device_list(text, "devices.txt");
    double seconds = seconds_since(start);
    std::printf("fleet-report: a list of 50,001 lines read in %.3f s\n", seconds);
    EXPECT_LT(seconds, 0.5 * kSlow);
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0], "devices.txt:50001: 10.1.195.79 is already on line 50000");
}

// ---- what a message quotes --------------------------------------------------

// A list line, or a file's name, reaches the terminal only as text; of a
// bad address field, what shows nothing or moves the cursor is written
// out, and from its first letter or sign on (a password's, maybe: a line
// split at the wrong place, columns swapped) nothing is shown.
TEST(Messages, AListsTextIsShownNotSent)
{
    DeviceList list = parse_device_list(
        "10.1.0.2\x1b\x07\xe2\x80\xae.1\n\xc2\x9b"
        "2J,pw\n10.1.0.3\x1b]0;OWNED\x07\nZq9-pass 10.1.0.4\n",
        "dev\x1b[2Jices.txt");
    const std::string kNotAddress =
        "' is not an IPv4 address (four numbers 0-255 with dots, no leading zeros)";
    const std::string kRest = "; *** stands for the rest, which may be a password";
    EXPECT_EQ(list.problems,
              (std::vector<std::string>{
                  "dev\\x1B[2Jices.txt:1: '10.1.0.2\\x1B\\x07\\u202E.1" + kNotAddress,
                  "dev\\x1B[2Jices.txt:2: '\\u009B2***" + kNotAddress + kRest,
                  "dev\\x1B[2Jices.txt:3: '10.1.0.3\\x1B***" + kNotAddress +
                      "; a list with ';' or tabs between its cells names them in a header line "
                      "(Address;Password)",
                  "dev\\x1B[2Jices.txt:4: '***" + kNotAddress + kRest}));
}

}  // namespace
}  // namespace fleet
