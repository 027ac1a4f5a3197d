// fleet/fleet_options.cpp: reading nuv-fleet's command line, one
// table row per option.
#include "fleet/fleet_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fleet/device_list.h"
#include "fleet/report.h"
#include "fleet/scheduler.h"

namespace fleet {

const char kFleetUsage[] =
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
    "              delivered, the device flashes it and its version is checked\n"
    "  discover    find the NUV devices on a network: on a network this PC is\n"
    "              attached to, each address is asked for its Ethernet address\n"
    "              (ARP) and those that answer are tried on port 80; behind a\n"
    "              router each address is tried on port 80 directly. Each that\n"
    "              takes the connection is read as the program reads it; a web\n"
    "              server that is not a NUV is left out\n"
    "\n"
    "RANGE is an IPv4 network in CIDR form (10.1.0.0/24) or one address; at\n"
    "most 4096 addresses in all. Nothing is sent outside the ranges given.\n"
    "\n"
    "FILE holds one device a line: its IPv4 address and, optionally, the\n"
    "administrator password, separated by a comma or blanks; a field may be\n"
    "quoted (\"a b\", with \"\" for a quote); '#' starts a comment. FILE\n"
    "is a regular file of at most 1 MiB, or - for standard input.\n"
    "\n"
    "Options:\n"
    "  --report PATH        write a report: PATH.json (an array of one object per\n"
    "                       device) or PATH.csv (a header line and a row per device);\n"
    "                       given twice, one of each\n"
    "  --pc-address A       the PC address the devices fetch from, one of those the\n"
    "                       program lists under \"Your IP Address\" (default: for each\n"
    "                       device the one the system reaches it from, else the first)\n"
    "  --program PATH       the upgrader to run (default: nuv-upgrade beside nuv-fleet;\n"
    "                       nuv-upgrade-adapter and nuv-upgrade-transition work alike)\n"
    "  --parallel N         upgrades side by side, 1 to 100 (default 8)\n"
    "  --connect-limit S    Cancel a request the device has not answered in S seconds\n"
    "                       (default 60)\n"
    "  --fetch-limit S      Cancel when the device has not fetched the firmware S\n"
    "                       seconds after the command (default 120)\n"
    "  --device-limit S     Cancel a device's run after S seconds in all (default 900)\n"
    "  --log-dir DIR        write each device's exchange with its program to DIR\n"
    "  --force              upgrade a device already at the carried version too\n"
    "  --resume REPORT.json skip the devices an earlier report names upgraded or\n"
    "                       current (their rows are kept, \"resumed\": true); run the rest\n"
    "  --ask-password       ask once on the terminal, without echo, for the password\n"
    "                       of the devices whose line gives none\n"
    "  --list FILE          discover: write the devices found as a list for\n"
    "                       inventory and upgrade (address # product version)\n"
    "  --sweep-rate N       discover: neighbour requests a second on an attached\n"
    "                       network, 10 to 20000 (default 2000)\n"
    "  --sweep-parallel N   discover: port 80 connections at once, 1 to 512\n"
    "                       (default 64)\n"
    "  --sweep-limit S      discover: an address silent for S seconds is taken as\n"
    "                       empty, 0.1 to 10 (default 1)\n"
    "  -h, --help           show this text\n"
    "  -V, --version        show nuv-fleet's version\n"
    "\n"
    "NUV_FLEET_PASSWORD, when set, is the password of the devices whose line\n"
    "gives none. A password never reaches the report, the logs, the view, or a\n"
    "program's command line or environment.\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) once: no further device is started and the\n"
    "running ones finish. Twice: the running ones are cancelled through Cancel\n"
    "on their screens. A third time kills them. The report says what was done.\n"
    "Exit status: 0 when every device ended well, 1 otherwise, 2 for bad input\n"
    "or when the program may not serve TFTP (ports 69 to 168: run as root, or\n"
    "sudo setcap cap_net_bind_service=+ep on the program).\n";

namespace {

using Setter = const char *(*)(FleetOptions &, const char *value);

struct OptionRow {
    const char *name;
    Setter set;
    bool takes_value = true;
};

bool read_seconds(const char *text, double &out)
{
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(text, &end);
    if (*text == '\0' || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > 86400)
        return false;
    out = value;
    return true;
}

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
    if (!is_device_address(v, why))
        return "must be an IPv4 address of this PC";
    o.pc_address = v;
    return nullptr;
}

const char *set_program(FleetOptions &o, const char *v)
{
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
    if (*v == '\0' || errno != 0 || *end != '\0' || n < 1 || n > kMostParallel)
        return "must be a number from 1 to 100 (the program's TFTP ports 69 to 168)";
    o.parallel = static_cast<int>(n);
    o.parallel_given = true;
    return nullptr;
}

template <double FleetLimits::*Field> const char *set_seconds(FleetOptions &o, const char *v)
{
    if (!read_seconds(v, o.limits.*Field))
        return "must be a number of seconds above 0, at most 86400";
    if (Field == &FleetLimits::connect)
        o.connect_limit_given = true;
    return nullptr;
}

const char *set_found_list(FleetOptions &o, const char *v)
{
    if (*v == '\0' || std::strcmp(v, "-") == 0)
        return "must name a file";
    o.found_list_path = v;
    return nullptr;
}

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

const char *set_sweep_rate(FleetOptions &o, const char *v)
{
    long n = 0;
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
    if (!read_seconds(v, seconds) || seconds < 0.1 || seconds > 10)
        return "must be a number of seconds from 0.1 to 10";
    o.sweep.limit_ms = static_cast<int>(std::lround(seconds * 1000));
    o.sweep_given = true;
    return nullptr;
}

const char *set_resume(FleetOptions &o, const char *v)
{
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
    if (o.discover && !o.resume_path.empty())
        return "--resume is for inventory and upgrade, not discover";
    if (o.discover && o.ask_password)
        return "--ask-password is for inventory and upgrade, not discover";
    if (!o.discover && !o.found_list_path.empty())
        return "--list is for discover";
    if (!o.discover && o.sweep_given)
        return "--sweep-rate, --sweep-parallel and --sweep-limit are for discover";
    return nullptr;
}

constexpr OptionRow kOptions[] = {
    {"--report", set_report},
    {"--pc-address", set_pc_address},
    {"--program", set_program},
    {"--log-dir", set_log_dir},
    {"--parallel", set_parallel},
    {"--connect-limit", set_seconds<&FleetLimits::connect>},
    {"--fetch-limit", set_seconds<&FleetLimits::fetch>},
    {"--device-limit", set_seconds<&FleetLimits::device>},
    {"--force", set_force, false},
    {"--list", set_found_list},
    {"--resume", set_resume},
    {"--ask-password", set_ask_password, false},
    {"--sweep-rate", set_sweep_rate},
    {"--sweep-parallel", set_sweep_parallel},
    {"--sweep-limit", set_sweep_limit},
};

}  // namespace

Parsed parse_fleet_options(int argc, char **argv, FleetOptions &options, std::string &why)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
            return Parsed::help;
        if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0)
            return Parsed::version;
        if (std::strncmp(arg, "--", 2) == 0) {
            const OptionRow *row = nullptr;
            for (const OptionRow &r : kOptions)
                if (std::strcmp(arg, r.name) == 0)
                    row = &r;
            if (row == nullptr) {
                why = std::string("unknown option ") + arg;
                return Parsed::bad;
            }
            if (row->takes_value && i + 1 >= argc) {
                why = std::string(arg) + " needs a value";
                return Parsed::bad;
            }
            if (const char *problem = row->set(options, row->takes_value ? argv[++i] : "")) {
                why = std::string(arg) + " " + problem;
                return Parsed::bad;
            }
            continue;
        }
        if (positional == 0) {
            if (std::strcmp(arg, "inventory") == 0) {
                options.mode = Mode::inventory;
            } else if (std::strcmp(arg, "upgrade") == 0) {
                options.mode = Mode::upgrade;
            } else if (std::strcmp(arg, "discover") == 0) {
                options.mode = Mode::inventory;
                options.discover = true;
            } else {
                why = std::string("unknown command ") + arg + " (inventory, upgrade or discover)";
                return Parsed::bad;
            }
        } else if (options.discover) {
            options.ranges.push_back(arg);
        } else if (positional == 1) {
            options.list_path = arg;
        } else {
            why = std::string("unexpected argument ") + arg;
            return Parsed::bad;
        }
        ++positional;
    }
    if (positional < 2) {
        why = positional == 0    ? "a command is needed: inventory, upgrade or discover"
              : options.discover ? "discover needs a range of addresses (10.1.0.0/24)"
                                 : "the file of devices is needed";
        return Parsed::bad;
    }
    if (const char *problem = misplaced_option(options)) {
        why = problem;
        return Parsed::bad;
    }
    return Parsed::run;
}

}  // namespace fleet
