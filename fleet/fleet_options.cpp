// fleet/fleet_options.cpp: reading nuv-fleet's command line with
// getopt_long, one table row per option.
#include "fleet/fleet_options.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string_view>

#include "common/option_errors.h"
#include "common/visible_text.h"
#include "fleet/device_list.h"
#include "fleet/report.h"
#include "fleet/scheduler.h"
#include "fleet/system_usage.h"

namespace fleet {

namespace {

// The text of --help around the parts that differ per system
// (system_usage.h).
constexpr char kUsageCommands[] =
    "Usage: nuv-fleet inventory FILE [options]\n"
    "       nuv-fleet upgrade FILE [options]\n"
    "       nuv-fleet discover RANGE... [--list FILE] [--report PATH] [options]\n"
    "\n"
    "Drives one upgrader program per device through its screens, as a person\n"
    "would, several side by side.\n"
    "\n"
    "  inventory   read each device's information page up to the confirm\n"
    "              screen, record its five texts and cancel: nothing is delivered\n"
    "  upgrade     take each device through every screen: the firmware is\n"
    "              delivered, the device flashes it and its version is checked;\n"
    "              only a device of the program's family with an older version\n"
    "              is taken (one at the carried version is current, a newer one\n"
    "              or one whose version is not understood is skipped)\n";
// Follows the system's discover paragraph and precedes its sweep paragraph in fleet_usage. The
// ranges it states (--parallel 1 to 100, seconds and counts) must stay in step with the setters
// below, whose messages repeat them.
constexpr char kUsageOperands[] =
    "\n"
    "RANGE is an IPv4 network in CIDR form (10.1.0.0/24) or one address; at\n"
    "most 4096 addresses in all. Nothing is sent outside the ranges given.\n"
    "\n"
    "FILE holds one device a line: its IPv4 address and, optionally, the\n"
    "administrator password, separated by a comma or blanks; a field may be\n"
    "quoted (\"a b\", with \"\" for a quote); '#' starts a comment. A first line\n"
    "that names its columns (address, password; others are ignored) is a\n"
    "header, as a spreadsheet writes it; so nuv-fleet's CSV reports are lists.\n"
    "A header with ';' or tabs between its cells sets that separator for the\n"
    "file. UTF-8 or UTF-16 with its byte-order mark (\"Unicode\"); lines end at\n"
    "CR LF, LF or CR. A message never shows a password.\n"
    "FILE is a regular file of at most 1 MiB, or - for standard input\n"
    "(echo 10.1.0.13 | nuv-fleet inventory -).\n"
    "\n"
    "Options (a value follows its option, or stands after '=': --parallel=20):\n"
    "  -r, --report PATH    write a report: PATH.json (an array of one object per\n"
    "                       device) or PATH.csv (a header line and a row per device);\n"
    "                       given twice, one of each. One run at a time: locked\n"
    "                       (PATH.lock beside it) until the run ends\n"
    "      --pc-address A   the PC address the devices fetch from, one of those the\n"
    "                       program lists under \"Your IP Address\" (default: for\n"
    "                       each device the one the system reaches it from)\n"
    "      --program NAME   the upgrader to run: a path, or a name looked for beside\n"
    "                       nuv-fleet, then on PATH (default nuv-upgrade; also\n"
    "                       nuv-upgrade-adapter and nuv-upgrade-transition)\n"
    "  -p, --parallel N     upgrades side by side, 1 to 100 (default 8)\n"
    "      --max-failures N upgrade: once N devices have ended failed, unconfirmed,\n"
    "                       cancelled or delivered, start no other device\n"
    "      --canary N       upgrade: upgrade the first N devices first; start the\n"
    "                       rest only when all N are upgraded\n"
    "      --connect-limit S  cancel a request the device has not answered in S\n"
    "                       seconds (default 60; discover 3)\n"
    "      --fetch-limit S  cancel when the device has not fetched the firmware S\n"
    "                       seconds after the command (default 120)\n"
    "      --device-limit S cancel a device's run after S seconds in all\n"
    "                       (default 900)\n"
    "      --flash-wait S   --resume: ask a device an earlier run started, that\n"
    "                       does not answer, again after S seconds (default 35)\n"
    "      --log-dir DIR    write each device's exchange with its program to DIR\n"
    "      --force          upgrade a device of the family whatever its version:\n"
    "                       the carried one, a newer one, or one not understood\n"
    "      --resume REPORT.json  skip the devices an earlier report names upgraded\n"
    "                       or current (their rows are kept, \"resumed\": true); run\n"
    "                       the rest; one it started is upgraded from its version\n"
    "                       before when found at the carried one\n"
    "      --ask-password   ask once on the terminal, without echo, for the password\n"
    "                       of the devices whose line gives none\n"
    "      --list FILE      discover: write the devices found as a list for\n"
    "                       inventory and upgrade (address # product version)\n";
// Comes after the system's sweep paragraph and before its stop paragraph, so it ends with a blank
// line that separates the two.
constexpr char kUsageMore[] =
    "  -h, --help           show this text\n"
    "  -V, --version        show nuv-fleet's version\n"
    "  --                   ends the options: what follows is a FILE or a RANGE\n"
    "\n"
    "NUV_FLEET_PASSWORD, when set, is the password of the devices whose line\n"
    "gives none. A password never reaches the report, the logs, the view, or a\n"
    "program's command line or environment. The tables fit the terminal (else\n"
    "COLUMNS, else 80 columns).\n"
    "\n";
// Opens with a blank line to stand apart from the system's stop paragraph; the system's serving
// and closing paragraphs follow it.
constexpr char kUsageStatus[] =
    "\n"
    "Exit status:\n"
    "  0  every device ended upgraded, current, skipped or read (discover: the\n"
    "     range was looked through)\n"
    "  1  a device ended failed, unconfirmed, cancelled, delivered or not started\n"
    "     (or a report or list could not be written)\n";

}  // namespace

// Interleaves fixed and per-system parts in one order: commands, discover, operands, sweep, more,
// stop, status, serving, closing. Each fixed part ends where the next system part begins, so
// moving a field changes where its text lands in --help.
std::string fleet_usage()
{
    const SystemUsage &u = kSystemUsage;
    return std::string(kUsageCommands) + u.discover + kUsageOperands + u.sweep + kUsageMore +
           u.stop + kUsageStatus + u.serving + u.closing;
}

namespace {

using Setter = const char *(*)(FleetOptions &, const char *value);

// One row per option. The name keeps its two dashes, which kLongOptions strips. The setter checks
// and stores the value. takes_value tells getopt to require one. The default values let a
// two-field row be a long-only option that takes a value.
struct OptionRow {
    const char *name;
    // Returns null when the value is taken, else a phrase that parse_fleet_options puts after the
    // option's name and value.
    Setter set;
    bool takes_value = true;
    char short_name = 0;  // the letter of a common option: -p, -r
};

constexpr char kProgram[] = "nuv-fleet";

// Accepts only text that strtod reads whole, finite, above 0 and at most a day (86400). "0.5"
// gives 0.5. "5s", "", "0", "-1" and "inf" are refused, "inf" by isfinite since strtod reads it.
// `out` is written only on success.
bool read_seconds(const char *text, double &out)
{
    // strtod sets errno only on a range error, so it is cleared first; a stale errno would
    // otherwise refuse a good value.
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(text, &end);
    if (*text == '\0' || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > 86400)
        return false;
    out = value;
    return true;
}

// At most one path per format: ".json" then ".csv" keeps both and writes one report each, while a
// second ".json" is refused. A name that is neither format is refused before the duplicate check.
const char *set_report(FleetOptions &o, const char *v)
{
    ReportFormat format = report_format(v);
    if (format == ReportFormat::none)
        return "must name a .json or a .csv file";
    for (const std::string &earlier : o.report_paths)
        if (report_format(earlier) == format)
            return "is given twice for one format (once for .json, once for .csv)";
    o.report_paths.push_back(v);
    return nullptr;
}

const char *set_force(FleetOptions &o, const char *)
{
    o.force = true;
    return nullptr;
}

const char *set_pc_address(FleetOptions &o, const char *v)
{
    std::string why;
    // is_device_address's own reason is dropped; the person sees this one message for any text
    // that is not an address.
    if (!is_device_address(v, why))
        return "must be an IPv4 address of this PC";
    o.pc_address = v;
    return nullptr;
}

const char *set_program(FleetOptions &o, const char *v)
{
    // Only an empty value (--program=) is refused here; whether such a program exists is not
    // looked at.
    if (*v == '\0')
        return "must name a program";
    o.program = v;
    return nullptr;
}

const char *set_log_dir(FleetOptions &o, const char *v)
{
    if (*v == '\0')
        return "must name a folder";
    o.log_dir = v;
    return nullptr;
}

const char *set_parallel(FleetOptions &o, const char *v)
{
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    // Only a whole decimal number is taken: "8" gives 8, while "8x", "", "0" and a number past
    // long's range (errno) are refused. parallel_given records that the person chose a value, so
    // it can be told apart from the default 8.
    if (*v == '\0' || errno != 0 || *end != '\0' || n < 1 || n > kMostParallel)
        return "must be a number from 1 to 100 (the program's TFTP ports 69 to 168)";
    o.parallel = static_cast<int>(n);
    o.parallel_given = true;
    return nullptr;
}

// One instantiation per FleetLimits field, picked by member pointer in kOptions. A refused value
// leaves the field at its earlier value, since read_seconds writes only on success.
template <double FleetLimits::*Field> const char *set_seconds(FleetOptions &o, const char *v)
{
    if (!read_seconds(v, o.limits.*Field))
        return "must be a number of seconds above 0, at most 86400";
    // Only --connect-limit is marked as given, so its default (60, or 3 for discover per the help
    // text) can be told from a chosen value; for fetch, device and flash this comparison is false.
    if (Field == &FleetLimits::connect)
        o.connect_limit_given = true;
    return nullptr;
}

const char *set_found_list(FleetOptions &o, const char *v)
{
    // "-" is refused: the found list must be a file, unlike the device list, where "-" means
    // standard input.
    if (*v == '\0' || std::strcmp(v, "-") == 0)
        return "must name a file";
    o.found_list_path = v;
    return nullptr;
}

// The whole-number counterpart of read_seconds: decimal only, fully read, no range error, within
// [low, high]; `out` is untouched on failure.
bool read_whole(const char *text, long low, long high, long &out)
{
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*text == '\0' || errno != 0 || *end != '\0' || n < low || n > high)
        return false;
    out = n;
    return true;
}

// A count of devices: 1 to a million (a list of 1 MiB holds fewer).
const char *set_count(int &count, const char *v)
{
    long n = 0;
    if (!read_whole(v, 1, 1000000, n))
        return "must be a number of devices from 1 to 1000000";
    // The cast cannot overflow: n is at most 1000000.
    count = static_cast<int>(n);
    return nullptr;
}

const char *set_max_failures(FleetOptions &o, const char *v)
{
    // The field stays 0 unless given, and misplaced_option takes above 0 as given. The lower bound
    // 1 keeps an explicit "0" from passing as none.
    return set_count(o.max_failures, v);
}

const char *set_canary(FleetOptions &o, const char *v) { return set_count(o.canary, v); }

const char *set_sweep_rate(FleetOptions &o, const char *v)
{
    long n = 0;
    // Any of the three sweep setters sets sweep_given, so misplaced_option can refuse them all
    // outside discover with one message.
    if (!read_whole(v, 10, 20000, n))
        return "must be a number of requests a second from 10 to 20000";
    o.sweep.rate = static_cast<int>(n);
    o.sweep_given = true;
    return nullptr;
}

const char *set_sweep_parallel(FleetOptions &o, const char *v)
{
    long n = 0;
    if (!read_whole(v, 1, 512, n))
        return "must be a number from 1 to 512";
    o.sweep.at_once = static_cast<int>(n);
    o.sweep_given = true;
    return nullptr;
}

const char *set_sweep_limit(FleetOptions &o, const char *v)
{
    double seconds = 0;
    // read_seconds already demands above 0 and at most 86400; the narrower 0.1 to 10 s is checked
    // after it, on the same parsed value.
    if (!read_seconds(v, seconds) || seconds < 0.1 || seconds > 10)
        return "must be a number of seconds from 0.1 to 10";
    // Stored as rounded milliseconds: "0.25" gives 250, "0.1234" gives lround(123.4) = 123.
    o.sweep.limit_ms = static_cast<int>(std::lround(seconds * 1000));
    o.sweep_given = true;
    return nullptr;
}

const char *set_resume(FleetOptions &o, const char *v)
{
    // Only a .json report is taken; a .csv report, though nuv-fleet writes one, is refused here.
    if (report_format(v) != ReportFormat::json)
        return "must name the .json report of an earlier run";
    o.resume_path = v;
    return nullptr;
}

const char *set_ask_password(FleetOptions &o, const char *)
{
    o.ask_password = true;
    return nullptr;
}

// What only some commands take, checked once the command is known.
const char *misplaced_option(const FleetOptions &o)
{
    // Options may stand before the command, so the setters store without knowing it and these
    // checks wait for take_operands. They run in this order, and only the first that applies is
    // reported.
    if (o.discover && !o.resume_path.empty())
        return "--resume is for inventory and upgrade, not discover";
    if (o.discover && o.ask_password)
        return "--ask-password is for inventory and upgrade, not discover";
    if (!o.discover && !o.found_list_path.empty())
        return "--list is for discover";
    // "Not upgrade" covers both inventory and discover. A count of 0 means not given, which
    // set_count guarantees by refusing 0.
    if (o.mode != Mode::upgrade && o.max_failures > 0)
        return "--max-failures is for upgrade";
    if (o.mode != Mode::upgrade && o.canary > 0)
        return "--canary is for upgrade";
    if (!o.discover && o.sweep_given)
        return "--sweep-rate, --sweep-parallel and --sweep-limit are for discover";
    return nullptr;
}

// Row i answers getopt_long as kFirstRow + i, so rows may be reordered or added freely. A short
// letter must not be 'h' or 'V', which kShortOptions adds for --help and --version.
constexpr OptionRow kOptions[] = {
    {"--report", set_report, true, 'r'},
    {"--pc-address", set_pc_address},
    {"--program", set_program},
    {"--log-dir", set_log_dir},
    {"--parallel", set_parallel, true, 'p'},
    {"--max-failures", set_max_failures},
    {"--canary", set_canary},
    {"--connect-limit", set_seconds<&FleetLimits::connect>},
    {"--fetch-limit", set_seconds<&FleetLimits::fetch>},
    {"--device-limit", set_seconds<&FleetLimits::device>},
    {"--flash-wait", set_seconds<&FleetLimits::flash>},
    {"--force", set_force, false},
    {"--list", set_found_list},
    {"--resume", set_resume},
    {"--ask-password", set_ask_password, false},
    {"--sweep-rate", set_sweep_rate},
    {"--sweep-parallel", set_sweep_parallel},
    {"--sweep-limit", set_sweep_limit},
};

// getopt_long's table, made from kOptions: each row's value is its index
// from kFirstRow; --help and --version answer as -h and -V do.
constexpr int kFirstRow = 256;
// Built at compile time. The three extra slots hold help, version and the all-zero entry that ends
// getopt_long's table, left zero by value-initialisation. `name + 2` drops the dashes: "--report"
// gives "report".
constexpr auto kLongOptions = [] {
    std::array<option, std::size(kOptions) + 3> longs{};
    std::size_t i = 0;
    for (; i < std::size(kOptions); ++i)
        longs[i] =
            option{kOptions[i].name + 2, kOptions[i].takes_value ? required_argument : no_argument,
                   nullptr, kFirstRow + static_cast<int>(i)};
    longs[i++] = option{"help", no_argument, nullptr, 'h'};
    longs[i++] = option{"version", no_argument, nullptr, 'V'};
    return longs;
}();

// ':' first: getopt_long prints nothing itself, so every message has one
// form (common/option_errors.h).
constexpr auto kShortOptions = [] {
    // Two slots per row (letter and ':'), plus the leading ':', 'h', 'V' and a closing NUL left
    // zero. With the current rows the text reads ":r:p:hV".
    std::array<char, 2 * std::size(kOptions) + 4> letters{};
    std::size_t n = 0;
    letters[n++] = ':';
    for (const OptionRow &row : kOptions)
        if (row.short_name != 0) {
            letters[n++] = row.short_name;
            if (row.takes_value)
                letters[n++] = ':';
        }
    letters[n++] = 'h';
    letters[n++] = 'V';
    return letters;
}();

// Maps getopt_long's result back to a row: a value from kFirstRow on comes from a long option, a
// letter from a short one. '?', ':' and anything else give null, and 'h' and 'V' are handled
// before this is called.
const OptionRow *row_of(int got)
{
    if (got >= kFirstRow && got < kFirstRow + static_cast<int>(std::size(kOptions)))
        return &kOptions[got - kFirstRow];
    for (const OptionRow &row : kOptions)
        if (row.short_name != 0 && row.short_name == got)
            return &row;
    return nullptr;
}

// The command and what follows it: the list, or discover's ranges.
bool take_operands(const std::vector<const char *> &operands, FleetOptions &options,
                   std::string &why)
{
    if (operands.empty()) {
        why = "a command is needed: inventory, upgrade or discover";
        return false;
    }
    // The first operand is the command, so "nuv-fleet list.txt upgrade" is refused as an unknown
    // command "list.txt".
    std::string_view command = operands[0];
    if (command == "inventory") {
        options.mode = Mode::inventory;
    } else if (command == "upgrade") {
        options.mode = Mode::upgrade;
    } else if (command == "discover") {
        options.mode = Mode::discover;
        options.discover = true;
    } else {
        why = "unknown command '" + visible_text(command) + "' (inventory, upgrade or discover)";
        return false;
    }
    // For discover, every operand after the command is a range, kept as given and not checked
    // here. The other commands take exactly one file.
    if (options.discover) {
        options.ranges.assign(operands.begin() + 1, operands.end());
        if (options.ranges.empty())
            why = "discover needs a range of addresses (10.1.0.0/24)";
    } else if (operands.size() < 2) {
        why = "the file of devices is needed (- for standard input)";
    } else if (operands.size() > 2) {
        why = "unexpected argument '" + visible_text(operands[2]) + "' (one file of devices)";
    } else {
        options.list_path = operands[1];
    }
    // Success means no message was set; the mode is already set even when a later operand is
    // wrong.
    return why.empty();
}

}  // namespace

Parsed parse_fleet_options(int argc, char **argv, FleetOptions &options, std::string &why)
{
    // 0 starts getopt afresh. Options may stand before, between and after
    // the operands, as GNU tools take them; "--" ends them.
    optind = 0;
    for (;;) {
        int got = getopt_long(argc, argv, kShortOptions.data(), kLongOptions.data(), nullptr);
        if (got == -1)
            break;
        // Ends the parse at once, so operands and options after --help or --version are not looked
        // at; a bad option before it still fails first.
        if (got == 'h')
            return Parsed::help;
        if (got == 'V')
            return Parsed::version;
        const OptionRow *row = row_of(got);
        // Because ':' leads kShortOptions, a missing value comes back as ':' instead of '?'. Both
        // cases, and a value no row claims, get one message built from optopt and the argument
        // just consumed (argv[optind - 1]).
        if (got == '?' || got == ':' || row == nullptr) {
            why = refused_option_text(kProgram, got, optopt, argv[optind - 1], kLongOptions.data());
            return Parsed::bad;
        }
        // A flag row gets an empty string so every setter receives non-null text; the flag setters
        // ignore it.
        const char *value = row->takes_value ? optarg : "";
        // The message names the option and, when it takes one, the value: --parallel=0 gives
        // "--parallel '0': must be a number from 1 to 100 ...", with the value passed through
        // append_visible_text.
        if (const char *problem = row->set(options, value)) {
            std::string shown = row->name;
            if (row->takes_value) {
                shown += " '";
                append_visible_text(shown, value);
                shown += "'";
            }
            why = bad_usage_text(kProgram, shown + ": " + problem);
            return Parsed::bad;
        }
    }
    // GNU getopt_long moves the operands to the end of argv, so from optind on, argv holds only
    // the command and its operands, including those after "--".
    std::vector<const char *> operands(argv + optind, argv + argc);
    std::string problem;
    if (!take_operands(operands, options, problem)) {
        why = bad_usage_text(kProgram, problem);
        return Parsed::bad;
    }
    // Checked after the operands, because the command decides which options fit.
    if (const char *misplaced = misplaced_option(options)) {
        why = bad_usage_text(kProgram, misplaced);
        return Parsed::bad;
    }
    return Parsed::run;
}

}  // namespace fleet
