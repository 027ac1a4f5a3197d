// tests/fleet/test_fleet_campaign_parts.cpp: the parts of nuv-fleet that keep
// a campaign safe and usable, each on its own: versions put in order, the
// command line, the exit status, the lists a spreadsheet writes, and tables
// and views that fit a terminal.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#endif

#include <gtest/gtest.h>

#include "fleet/device_list.h"
#include "fleet/device_record.h"
#include "fleet/fleet_options.h"
#include "fleet/live_view.h"
#include "fleet/report.h"
#include "fleet/text_fit.h"
#include "fleet/version_order.h"
#include "tests/fleet/utf16_sample.h"

namespace fleet {
namespace {

using fleettest::utf16;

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
        {"no_header",
         "Name,Room\n",
         {},
         {"l.csv:1: '***' is not an IPv4 address (four numbers 0-255 with dots, no leading "
          "zeros); *** stands for the rest, which may be a password"}},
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
        // A European spreadsheet's "CSV": ';' between cells, a comma in a
        // cell left as it is.
        {"semicolons_header",
         "Room;Address;Password\r\nHall 1;10.1.0.13;pa,ss w\r\n\"Desk; 2\";10.1.0.14;\r\n;;\r\n"
         "Hall 3 ; 10.1.0.15 ; \"x;y\" # the lobby\r\n",
         {{2, "10.1.0.13", true, "pa,ss w"},
          {3, "10.1.0.14", false, ""},
          {5, "10.1.0.15", true, "x;y"}},
         {}},
        // "Text (tab delimited)": a cell may hold blanks, or nothing.
        {"tabs_header",
         "Room\tAddress\tPassword\nMain hall\t10.1.0.13\tp w\n\t10.1.0.14\t\n",
         {{2, "10.1.0.13", true, "p w"}, {3, "10.1.0.14", false, ""}},
         {}},
        {"lone_carriage_returns",
         "address,password\r10.1.0.13,pw\r\r10.1.0.14\r\n10.1.0.15\n",
         {{2, "10.1.0.13", true, "pw"}, {4, "10.1.0.14", false, ""}, {5, "10.1.0.15", false, ""}},
         {}},
        {"utf16_little_endian",
         utf16(
             "Salle;Address;Password\r\nSalle \xC3\xA9t\xC3\xA9;10.1.0.13;mot\xF0\x9F\x98\x80\r\n",
             true),
         {{2, "10.1.0.13", true, "mot\xF0\x9F\x98\x80"}},
         {}},
        {"utf16_big_endian",
         utf16("Address\tPassword\n10.1.0.13\t\xE2\x82\xAC uro\n", false),
         {{2, "10.1.0.13", true, "\xE2\x82\xAC uro"}},
         {}},
        // Refused once for the file, saying how to save it.
        {"utf16_without_its_mark",
         utf16("address\n10.1.0.13\n", true).substr(2),
         {},
         {"l.csv:1: the file holds a NUL byte: it is no text, or UTF-16 without its byte-order "
          "mark; save it as UTF-8 (in a spreadsheet: \"CSV UTF-8\"; in Notepad: the encoding "
          "\"UTF-8\")"}},
        {"utf16_cut_short",
         utf16("address\n10.1.0.13\n", true) + "1",
         {},
         {"l.csv: UTF-16 (\"Unicode\") that breaks off at byte 38; save it as UTF-8"}},
        {"utf16_lone_surrogate",
         utf16("address\n", false) + std::string("\xD8\x3D\x00\x0A", 4),
         {},
         {"l.csv: UTF-16 (\"Unicode\") that breaks off at byte 18; save it as UTF-8"}},
        {"semicolons_without_a_header",
         "10.1.0.13;Zq9-secret\n",
         {},
         {"l.csv:1: '10.1.0.13***' is not an IPv4 address (four numbers 0-255 with dots, no "
          "leading zeros); a list with ';' or tabs between its cells names them in a header "
          "line (Address;Password)"}},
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

// ---- 80 columns -------------------------------------------------------------

// Every line of `text` is at most `width` columns.
void expect_fits(const std::string &text, std::size_t width)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "each line ends";
        std::string line = text.substr(at, end - at);
        EXPECT_LE(text_width(line), width) << line;
        at = end + 1;
    }
}

// COLUMNS set, or removed for null, where getenv reads it; and a descriptor
// of the null device, which is no terminal. The tests run on both systems.
void set_columns(const char *value)
{
#ifdef _WIN32
    _putenv_s("COLUMNS", value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv("COLUMNS", value, 1);
    else
        unsetenv("COLUMNS");
#endif
}

int open_null_device()
{
#ifdef _WIN32
    return _open("NUL", _O_WRONLY);
#else
    return open("/dev/null", O_WRONLY);
#endif
}

TEST(Fit, TheWidthIsTheTerminalsElseColumnsElse80)
{
    int fd = open_null_device();
    ASSERT_GE(fd, 0);
    const std::pair<const char *, std::size_t> cases[] = {
        {nullptr, 80}, {"132", 132}, {"0", 80}, {"-5", 80}, {"12x", 80}, {"5", kNarrowestWidth},
    };
    for (auto [columns, width] : cases) {
        set_columns(columns);
        EXPECT_EQ(output_width(fd), width) << (columns != nullptr ? columns : "unset");
    }
    set_columns(nullptr);
    close(fd);
}

TEST(Fit, TextsAreCutWithAnEllipsisAndSentencesBrokenAtBlanks)
{
    EXPECT_EQ(cut_to("4.1.12(a)", 9), "4.1.12(a)");
    EXPECT_EQ(cut_to("the device asks for a password", 12), "the devic...");
    EXPECT_EQ(cut_to("the device asks", 7), "the...") << "no blank before the ellipsis";
    // Characters of UTF-8 count once and are never cut in two.
    EXPECT_EQ(cut_to("caf\xc3\xa9s \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 8), "caf\xc3\xa9s...");
    EXPECT_EQ(text_width("caf\xc3\xa9"), 4u);

    const std::string sentence =
        "resume: 4 devices done in /srv/campaigns/2026-12/second-floor/upgrade.json, not "
        "started again; 0 rows of devices not in the list kept";
    for (std::size_t width : {80u, 40u, 20u}) {
        SCOPED_TRACE(width);
        std::string lines = fit_lines(sentence, width);
        expect_fits(lines, width);
        // Nothing is lost: the words come back in order.
        std::string joined;
        for (char c : lines)
            joined += c == '\n' ? ' ' : c;
        std::string words, text;
        for (std::istringstream in(joined); in >> text;)
            words += text;
        std::string wanted;
        for (std::istringstream in(sentence); in >> text;)
            wanted += text;
        EXPECT_EQ(words, wanted);
    }
    EXPECT_EQ(fit_lines("short", 80), "short\n");
    EXPECT_EQ(fit_lines("", 80), "");
}

// The upgrade's table at 80 columns and narrower: never a line longer, the
// PC address dropped first, then the time; the results cut, not wrapped;
// as wide as it is without a width.
TEST(Fit, ATableDropsItsLeastUsefulColumnsFirst)
{
    std::vector<DeviceRecord> records(2);
    for (std::size_t i = 0; i < records.size(); ++i) {
        DeviceRecord &r = records[i];
        r.entry = {static_cast<int>(i) + 1, "192.168.100.10" + std::to_string(i), false, ""};
        r.pc_address = "192.168.100.200";
        r.stage = Stage::ended;
        r.have_info = true;
        r.product_name = "NUV-730";
        r.software_version = "4.0.3(b)";
        r.seconds = 123.4;
    }
    records[0].outcome = Outcome::upgraded;
    records[0].have_version_after = true;
    records[0].version_after = "4.1.12(a)";
    records[1].outcome = Outcome::failed;
    records[1].reason = "the device asks for a password and the list gives none";
    records[1].failure_text = "Upgrade Failed: User Abort";
    struct Case {
        std::size_t width;
        std::vector<const char *> shown, dropped;
    };
    const Case cases[] = {
        {0, {"PC ADDRESS", "TIME", "PRODUCT", "list gives none (Upgrade Failed: User Abort)"}, {}},
        {200, {"PC ADDRESS", "TIME", "list gives none (Upgrade Failed: User Abort)"}, {}},
        {100, {"TIME", "PRODUCT", "AFTER", "4.1.12(a)", "..."}, {"PC ADDRESS"}},
        {80,
         {"PRODUCT", "AFTER", "4.1.12(a)", "failed: the device", "..."},
         {"PC ADDRESS", "TIME"}},
        {60, {"AFTER", "4.1.12(a)", "failed: the"}, {"PC ADDRESS", "TIME", "PRODUCT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        std::string table = results_table(records, Mode::upgrade, c.width);
        if (c.width > 0)
            expect_fits(table, c.width);
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << "a line a row:\n" << table;
        for (const char *text : c.shown)
            EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
        for (const char *text : c.dropped)
            EXPECT_EQ(table.find(text), std::string::npos) << text << "\n" << table;
    }
}

// A row of the live view: at most its width, the detail cut; the PC
// address beside it only where there is room for both.
TEST(Fit, ALiveRowFitsItsWidth)
{
    DeviceRecord r;
    r.entry = {1, "192.168.100.101", false, ""};
    r.pc_address = "192.168.100.200";
    r.stage = Stage::ended;
    r.outcome = Outcome::failed;
    r.started_at = 0;
    r.seconds = 12.5;
    r.reason = "the device asks for a password and the list gives none";
    for (std::size_t width : {79u, 100u, 140u}) {
        SCOPED_TRACE(width);
        std::string row = view_row(r, 20, width);
        EXPECT_LE(text_width(row), width) << row;
        EXPECT_NE(row.find("failed"), std::string::npos) << row;
        EXPECT_EQ(row.substr(row.size() - 6), "12.5 s") << "the time keeps its place: " << row;
        EXPECT_EQ(row.find("192.168.100.200") != std::string::npos, width >= 100) << row;
    }
}

}  // namespace
}  // namespace fleet
