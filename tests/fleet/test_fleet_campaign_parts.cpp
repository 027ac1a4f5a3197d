// tests/fleet/test_fleet_campaign_parts.cpp: the parts of nuv-fleet that keep
// a campaign safe and usable, each on its own: versions put in order, the
// command line, the brake and the canary, and tables that fit a terminal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/device_list.h"
#include "fleet/device_record.h"
#include "fleet/fleet_options.h"
#include "fleet/report.h"
#include "fleet/version_order.h"

namespace fleet {
namespace {

// ---- versions in order ------------------------------------------------------

struct ReadCase {
    const char *text;
    bool understood;
    std::vector<std::uint32_t> numbers;
    char letter;
};

const ReadCase kReads[] = {
    {"4.1.12(a)", true, {4, 1, 12}, 'a'},
    {" 4.1.12(a)\t", true, {4, 1, 12}, 'a'},
    {"4.1.12(A)", true, {4, 1, 12}, 'a'},
    {"3.1.4", true, {3, 1, 4}, 0},
    {"20230914", true, {20230914}, 0},
    {"1.2.3.4.5.6", true, {1, 2, 3, 4, 5, 6}, 0},
    {"04.001.12(b)", true, {4, 1, 12}, 'b'},
    {"999999999.0", true, {999999999, 0}, 0},
    {"1.2.3.4.5.6.7", false, {}, 0},
    {"1234567890.1", false, {}, 0},
    {"", false, {}, 0},
    {"  ", false, {}, 0},
    {"x", false, {}, 0},
    {"4..1", false, {}, 0},
    {"4.1.", false, {}, 0},
    {".4.1", false, {}, 0},
    {"-4.1", false, {}, 0},
    {"+4.1", false, {}, 0},
    {"4.1.12a", false, {}, 0},
    {"4.1.12(ab)", false, {}, 0},
    {"4.1.12()", false, {}, 0},
    {"4.1.12(1)", false, {}, 0},
    {"4.1.12(a", false, {}, 0},
    {"4.1.12 (a)", false, {}, 0},
    {"4.1.12(a) beta", false, {}, 0},
    {"(a)", false, {}, 0},
    {"4.1.12(\xc3\xa9)", false, {}, 0},
    {"4.1\x1b[2J", false, {}, 0},
};

TEST(VersionOrder, ReadsNumbersAndALetterAndNothingElse)
{
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(c.text);
        Version v;
        ASSERT_EQ(read_version(c.text, v), c.understood);
        if (!c.understood)
            continue;
        ASSERT_EQ(v.count, static_cast<int>(c.numbers.size()));
        for (std::size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(v.numbers[i], c.numbers[i]) << i;
        EXPECT_EQ(v.letter, c.letter);
    }
    // A NUL in the middle is not the end of the text.
    Version v;
    EXPECT_FALSE(read_version(std::string_view("4.1\0.2", 6), v));
}

struct OrderCase {
    const char *older_or_same, *other;
    int order;  // of the first against the second
};

const OrderCase kOrders[] = {
    {"4.0.3(b)", "4.1.12(a)", -1}, {"5.0.0(a)", "4.1.12(a)", 1}, {"4.1.12(a)", "4.1.12(a)", 0},
    {"4.1.12(b)", "4.1.12(a)", 1}, {"4.1.12", "4.1.12(a)", -1},  {"4.1", "4.1.0", 0},
    {"4.1.12(A)", "4.1.12(a)", 0}, {"4.10.0", "4.9.9", 1},       {"10.0", "9.9.9(z)", 1},
    {"3.1.4(b)", "2.4.1(c)", 1},   {"2.4.1(c)", "3.1.4(b)", -1}, {"04.1.12(a)", "4.1.12(a)", 0},
    {"4.1.12.1", "4.1.12(z)", 1},  {"0", "0.0.0.0.0.0", 0},
};

TEST(VersionOrder, ComparesFieldByFieldNumbersFirst)
{
    for (const OrderCase &c : kOrders) {
        SCOPED_TRACE(std::string(c.older_or_same) + " against " + c.other);
        Version a, b;
        ASSERT_TRUE(read_version(c.older_or_same, a));
        ASSERT_TRUE(read_version(c.other, b));
        EXPECT_EQ(compare_versions(a, b), c.order);
        EXPECT_EQ(compare_versions(b, a), -c.order);
        EXPECT_EQ(compare_versions(a, a), 0);
    }
}

// ---- the command line --------------------------------------------------------

// Parses `args` (after the program's name) as nuv-fleet's main does.
Parsed parse(std::vector<std::string> args, FleetOptions &options, std::string &why)
{
    args.insert(args.begin(), "nuv-fleet");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    options = FleetOptions{};
    return parse_fleet_options(static_cast<int>(args.size()), argv.data(), options, why);
}

struct GoodLineCase {
    std::vector<std::string> args;
    Mode mode;
    const char *list;
    int parallel;
    std::vector<std::string> reports;
    int max_failures, canary;
};

// The forms GNU tools take: a value after '=' or as the next argument,
// short options, options after the operands, "--" before an operand that
// looks like an option, and "-" for standard input.
TEST(CommandLine, TakesTheFormsGnuToolsTake)
{
    const GoodLineCase cases[] = {
        {{"inventory", "devices.txt"}, Mode::inventory, "devices.txt", 8, {}, 0, 0},
        {{"upgrade", "l.txt", "--parallel=2", "--report=x.json"},
         Mode::upgrade,
         "l.txt",
         2,
         {"x.json"},
         0,
         0},
        {{"--parallel", "3", "upgrade", "-r", "a.csv", "l.txt", "--report", "a.json"},
         Mode::upgrade,
         "l.txt",
         3,
         {"a.csv", "a.json"},
         0,
         0},
        {{"upgrade", "-p4", "-ra.json", "l.txt"}, Mode::upgrade, "l.txt", 4, {"a.json"}, 0, 0},
        {{"upgrade", "l.txt", "--max-failures", "2", "--canary=1"},
         Mode::upgrade,
         "l.txt",
         8,
         {},
         2,
         1},
        {{"upgrade", "--", "--odd-name"}, Mode::upgrade, "--odd-name", 8, {}, 0, 0},
        {{"inventory", "-"}, Mode::inventory, "-", 8, {}, 0, 0},
        {{"inventory", "l.txt", "--par=5"}, Mode::inventory, "l.txt", 5, {}, 0, 0},
    };
    for (const GoodLineCase &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        FleetOptions o;
        std::string why;
        ASSERT_EQ(parse(c.args, o, why), Parsed::run) << why;
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.list_path, c.list);
        EXPECT_EQ(o.parallel, c.parallel);
        EXPECT_EQ(o.report_paths, c.reports);
        EXPECT_EQ(o.max_failures, c.max_failures);
        EXPECT_EQ(o.canary, c.canary);
    }
    FleetOptions o;
    std::string why;
    EXPECT_EQ(parse({"upgrade", "l.txt", "-h"}, o, why), Parsed::help);
    EXPECT_EQ(parse({"-V"}, o, why), Parsed::version);
    ASSERT_EQ(parse({"discover", "10.1.0.0/28", "--", "10.1.1.0/28"}, o, why), Parsed::run) << why;
    EXPECT_EQ(o.ranges, (std::vector<std::string>{"10.1.0.0/28", "10.1.1.0/28"}));
}

struct BadLineCase {
    std::vector<std::string> args;
    const char *said;  // the first line
};

// A line that cannot be taken: one line that says why (what was typed
// shown, never sent), then where the options are; nothing else.
TEST(CommandLine, ABadLineIsOneLineAndAHint)
{
    const BadLineCase cases[] = {
        {{"upgrade", "l.txt", "--bogus"}, "unknown option '--bogus'"},
        {{"upgrade", "l.txt", "-x"}, "unknown option '-x'"},
        {{"upgrade", "l.txt", "--parallel"}, "option '--parallel' needs a value"},
        {{"upgrade", "l.txt", "-p"}, "option '-p' needs a value"},
        {{"upgrade", "l.txt", "--force=yes"}, "option '--force' takes no value"},
        {{"upgrade", "l.txt", "--p=2"}, "ambiguous option '--p'"},
        {{"upgrade", "l.txt", "--parallel=0"},
         "--parallel '0': must be a number from 1 to 100 (the program's TFTP ports 69 to 168)"},
        {{"upgrade", "l.txt", "-p", "\x1b[2J"},
         "--parallel '\\x1B[2J': must be a number from 1 to 100 (the program's TFTP ports 69 to "
         "168)"},
        {{"upgrade", "l.txt", "--max-failures", "0"},
         "--max-failures '0': must be a number of devices from 1 to 1000000"},
        {{"upgrade", "l.txt", "--canary=-1"},
         "--canary '-1': must be a number of devices from 1 to 1000000"},
        {{"upgrade", "l.txt", "--canary", "1x"},
         "--canary '1x': must be a number of devices from 1 to 1000000"},
        {{"inventory", "l.txt", "--canary", "1"}, "--canary is for upgrade"},
        {{"inventory", "l.txt", "--max-failures", "1"}, "--max-failures is for upgrade"},
        {{"discover", "10.1.0.0/28", "--max-failures", "1"}, "--max-failures is for upgrade"},
        {{"upgrade"}, "the file of devices is needed (- for standard input)"},
        {{"upgrade", "a.txt", "b.txt"}, "unexpected argument 'b.txt' (one file of devices)"},
        {{"--parallel", "2"}, "a command is needed: inventory, upgrade or discover"},
        {{"upgrad\x07"
          "e",
          "l.txt"},
         "unknown command 'upgrad\\x07e' (inventory, upgrade or discover)"},
    };
    for (const BadLineCase &c : cases) {
        SCOPED_TRACE(c.said);
        FleetOptions o;
        std::string why;
        ASSERT_EQ(parse(c.args, o, why), Parsed::bad);
        EXPECT_EQ(why, std::string("nuv-fleet: ") + c.said + "\nTry 'nuv-fleet --help'.\n");
    }
}

// ---- the exit status ---------------------------------------------------------

// What a script is told: a device left alone as it should be ended well; one
// that failed, was cancelled, or was stopped after or before its delivery
// did not.
TEST(ExitStatus, EachOutcomeEndsWellOrNot)
{
    const std::pair<Outcome, bool> cases[] = {
        {Outcome::upgraded, true},   {Outcome::current, true},    {Outcome::skipped, true},
        {Outcome::read, true},       {Outcome::failed, false},    {Outcome::unconfirmed, false},
        {Outcome::cancelled, false}, {Outcome::delivered, false}, {Outcome::not_started, false},
        {Outcome::none, false},
    };
    for (auto [outcome, well] : cases) {
        DeviceRecord r;
        r.outcome = outcome;
        EXPECT_EQ(ended_well(r), well) << outcome_name(outcome);
    }
}

// ---- lists a spreadsheet writes ---------------------------------------------

struct SheetCase {
    const char *label;
    std::string text;
    std::vector<DeviceEntry> devices;
    std::vector<std::string> problems;
};

// What a spreadsheet saves: a byte-order mark, a header naming the columns
// in any case and order, columns of its own, rows of empty cells, a '#' in
// a cell it does not quote; and the messages about a field with what shows
// nothing written out.
TEST(SpreadsheetList, TakesTheColumnsItsHeaderNames)
{
    const SheetCase cases[] = {
        {"byte_order_mark_and_header",
         "\xEF\xBB\xBF"
         "Address,Password\r\n10.1.0.13,\r\n10.1.0.14,pw\r\n",
         {{2, "10.1.0.13", false, ""}, {3, "10.1.0.14", true, "pw"}},
         {}},
        {"columns_in_another_order",
         "Name,PASSWORD,Room,address\nDesk 1,pw,2,10.1.0.13\n\"Desk, 2\",,3,10.1.0.14\n,,,\n",
         {{2, "10.1.0.13", true, "pw"}, {3, "10.1.0.14", false, ""}},
         {}},
        {"a_hash_in_a_cell",
         "address,password\n10.1.0.13,pa#ss\n# a comment\n  # another\n10.1.0.14,\"#x\"\n",
         {{2, "10.1.0.13", true, "pa#ss"}, {5, "10.1.0.14", true, "#x"}},
         {}},
        {"address_alone", "address\n10.1.0.13\n", {{2, "10.1.0.13", false, ""}}, {}},
        {"a_hash_inside_a_field_of_any_list",
         "10.1.0.13 pa#ss#  # the lobby\n10.1.0.14,#not-a-password\n",
         {{1, "10.1.0.13", true, "pa#ss#"}, {2, "10.1.0.14", false, ""}},
         {}},
        {"blanks_header_keeps_comments",
         "address password\n10.1.0.13 pw # the lobby\n",
         {{2, "10.1.0.13", true, "pw"}},
         {}},
        {"no_header", "Name,Room\n", {}, {"l.csv:1: 'Name' is not an IPv4 address"}},
        {"a_column_twice",
         "address,Address\n10.1.0.13,10.1.0.14\n",
         {},
         {"l.csv:1: the header names the column 'address' twice"}},
        {"a_row_without_its_address",
         "password,address\npw\n",
         {},
         {"l.csv:2: no address in the column 'address' (column 2)"}},
        {"what_shows_nothing_is_shown",
         "10.1.0.13\n\xE2\x80\x8B"
         "10.1.0.14\n\xEF\xBB\xBF"
         "10.1.0.15\n",
         {},
         {"l.csv:2: '\\u200B10.1.0.14' is not an IPv4 address",
          "l.csv:3: '\\uFEFF10.1.0.15' is not an IPv4 address"}},
    };
    for (const SheetCase &c : cases) {
        SCOPED_TRACE(c.label);
        DeviceList list = parse_device_list(c.text, "l.csv");
        // A list with a problem is refused whole; its devices do not count.
        if (c.problems.empty()) {
            EXPECT_EQ(list.devices.size(), c.devices.size());
        }
        for (std::size_t i = 0; i < list.devices.size() && i < c.devices.size(); ++i) {
            EXPECT_EQ(list.devices[i].line, c.devices[i].line);
            EXPECT_EQ(list.devices[i].address, c.devices[i].address);
            EXPECT_EQ(list.devices[i].has_password, c.devices[i].has_password);
            EXPECT_EQ(list.devices[i].password, c.devices[i].password);
        }
        ASSERT_EQ(list.problems.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i)
            EXPECT_EQ(list.problems[i].rfind(c.problems[i], 0), 0u) << list.problems[i];
    }
}

// nuv-fleet's own CSV reports are lists: of an inventory and of an upgrade,
// their devices' texts holding what a CSV must quote, a comment's '#' and a
// formula, every device in order, no password.
TEST(SpreadsheetList, ACsvReportOfNuvFleetIsAList)
{
    std::vector<DeviceRecord> records(3);
    const char *addresses[] = {"10.1.0.13", "10.1.0.14", "10.1.0.15"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        DeviceRecord &r = records[i];
        r.entry = {static_cast<int>(i) + 2, addresses[i], false, ""};
        r.stage = Stage::ended;
        r.outcome = Outcome::failed;
        r.have_info = true;
        r.product_name = "NUV #7, \"x\"";
        r.software_version = "=cmd|' /C calc'!A0";
        r.failure_text = "Upgrade Failed: #1;\r\nsecond line";
    }
    RunFacts facts{"NUV-730/720 Firmware Upgrade", "4.1.12(a)", {}};
    for (Mode mode : {Mode::inventory, Mode::upgrade}) {
        DeviceList list = parse_device_list(csv_report(records, mode, facts), "report.csv");
        EXPECT_EQ(list.problems, std::vector<std::string>{});
        ASSERT_EQ(list.devices.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(list.devices[i].address, addresses[i]);
            EXPECT_FALSE(list.devices[i].has_password);
        }
    }
}

}  // namespace
}  // namespace fleet
