// tests/fleet/test_fleet_options.cpp: nuv-fleet's command line
// (fleet/fleet_options): the forms it takes, a bad line told in one line
// and a hint, and discover's sweep limits within their bounds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/fleet_options.h"

namespace fleet {
namespace {

// Parses `args` (after the program's name) as nuv-fleet's main does.
Parsed parse(std::vector<std::string> args, FleetOptions &options, std::string &why)
{
    // argv[0] must be the program's name, as in main; without it parse_fleet_options would take
    // the first real argument, such as the command, as that name.
    args.insert(args.begin(), "nuv-fleet");
    // Each pointer points into a string of the local copy `args`, which lives until the return, so
    // the pointers stay valid for the whole call.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // The null after the last pointer matches main's argv[argc]; argc is counted after the insert,
    // so it covers the name but not this null.
    argv.push_back(nullptr);
    // The options are reset here because one FleetOptions is reused for several parses below, and
    // a field left from an earlier line would hide a missing default.
    options = FleetOptions{};
    return parse_fleet_options(static_cast<int>(args.size()), argv.data(), options, why);
}

// The fields a line parsed as Parsed::run must yield; where the line gives nothing, the cases
// expect parallel 8, no reports, and max_failures and canary 0.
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
    // "--par=5" shows that an unambiguous prefix of a long option is taken, while "--p=2" below is
    // refused as ambiguous. Report options add up in order of appearance, so "-r a.csv" and
    // "--report a.json" give both paths.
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
        // The label is the first, second and last argument, for example "upgrade -- --odd-name",
        // enough to tell the cases apart.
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
    // "-h" wins even after a command and a list, giving help instead of a run.
    EXPECT_EQ(parse({"upgrade", "l.txt", "-h"}, o, why), Parsed::help);
    EXPECT_EQ(parse({"-V"}, o, why), Parsed::version);
    // Arguments after "--" still count as operands, so discover gathers both ranges.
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
    // Control characters typed on the line come back escaped as \x and two uppercase hex digits,
    // ESC as \x1B. The literal "upgrad\x07" "e" is split because a hex escape takes every hex
    // digit that follows, and "\x07e" would read as one character.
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
        // The whole text is compared: the prefix, the reason, the hint line, and nothing after
        // them.
        EXPECT_EQ(why, std::string("nuv-fleet: ") + c.said + "\nTry 'nuv-fleet --help'.\n");
    }
}

TEST(SweepOptions, DiscoverTakesTheSweepsLimitsWithinTheirBounds)
{
    fleet::FleetOptions defaults;
    std::string why;
    // The defaults a discover line gets: rate 2000, 64 at once, a 1000 ms limit.
    ASSERT_EQ(parse({"discover", "10.1.0.0/24"}, defaults, why), fleet::Parsed::run) << why;
    EXPECT_EQ(defaults.sweep.rate, 2000);
    EXPECT_EQ(defaults.sweep.at_once, 64);
    EXPECT_EQ(defaults.sweep.limit_ms, 1000);

    fleet::FleetOptions set;
    ASSERT_EQ(parse({"discover", "10.1.0.0/24", "--sweep-rate", "500", "--sweep-parallel", "128",
                     "--sweep-limit", "2.5"},
                    set, why),
              fleet::Parsed::run)
        << why;
    // --sweep-limit is given in seconds and may be fractional, so 2.5 becomes 2500 ms.
    EXPECT_EQ(set.sweep.rate, 500);
    EXPECT_EQ(set.sweep.at_once, 128);
    EXPECT_EQ(set.sweep.limit_ms, 2500);

    struct Case {
        std::vector<std::string> args;
        const char *why;
    };
    // The bounds the cases probe are a rate from 10 to 20000, 1 to 512 at once, and a limit from
    // 0.1 to 10 s. "1e3" and "nan" are refused as not plain numbers, even though 1e3 would fall
    // within the rate's range.
    const Case kCases[] = {
        {{"discover", "10.1.0.0/24", "--sweep-rate", "9"}, "--sweep-rate '9': must be a number"},
        {{"discover", "10.1.0.0/24", "--sweep-rate", "20001"}, "from 10 to 20000"},
        {{"discover", "10.1.0.0/24", "--sweep-rate", "1e3"}, "--sweep-rate '1e3': must be"},
        {{"discover", "10.1.0.0/24", "--sweep-parallel", "0"}, "from 1 to 512"},
        {{"discover", "10.1.0.0/24", "--sweep-parallel", "513"}, "from 1 to 512"},
        {{"discover", "10.1.0.0/24", "--sweep-limit", "0.05"}, "from 0.1 to 10"},
        {{"discover", "10.1.0.0/24", "--sweep-limit", "11"}, "from 0.1 to 10"},
        {{"discover", "10.1.0.0/24", "--sweep-limit", "nan"}, "from 0.1 to 10"},
        {{"discover", "10.1.0.0/24", "--sweep-limit"}, "option '--sweep-limit' needs a value"},
        {{"inventory", "devices.txt", "--sweep-rate", "100"}, "are for discover"},
        {{"upgrade", "devices.txt", "--sweep-limit", "2"}, "are for discover"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        fleet::FleetOptions options;
        std::string reason;
        // EXPECT rather than ASSERT, so that every failing case is reported; only part of each
        // message is matched.
        EXPECT_EQ(parse(c.args, options, reason), fleet::Parsed::bad);
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace fleet
