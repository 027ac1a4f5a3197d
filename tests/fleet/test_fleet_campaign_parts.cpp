// tests/fleet/test_fleet_campaign_parts.cpp: the parts of nuv-fleet that keep
// a campaign safe and usable, each on its own: versions put in order, the
// command line, the brake and the canary, and tables that fit a terminal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/device_record.h"
#include "fleet/fleet_options.h"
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

}  // namespace
}  // namespace fleet
