// simulator/command_line.cpp: the simulated device's command line, one table row per option.
#include "simulator/command_line.h"

#include "project_version.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <string_view>

#include "common/device_contract.h"
#include "common/option_errors.h"
#include "common/visible_text.h"
#include "simulator/option_setters.h"

namespace sim {

namespace {

constexpr const char *kDefaultValues[kLabelCount] = {"NUV-2200", "000E08A1B2C3", "3.1.4(b)", "2.0",
                                                     "SN0123456789"};

// A setter (option_setters.h) returns an error text, or nullptr when the value was taken.
using Setter = const char *(*)(Options &, const char *value);

// The help of the five label options; print_help fills in each one's
// label and default value.
constexpr char kLabelHelp[] = "value after \"{label}\" (default {default})";

struct OptionRow {
    const char *name;
    const char *value_name;  // nullptr: a flag without value
    Setter set;
    const char *help;
};

constexpr OptionRow kOptions[] = {
    {"--address", "A.B.C.D", set_address, "IPv4 address to serve on (default 127.0.0.1)"},
    {"--port", "N", set_port,
     "TCP port (default {device-port}; 0 picks a free one, shown on the ready line)"},
    {"--log", "FILE", set_file<&Options::log_path>,
     "append one JSON object per connection to FILE, flushed per line"},
    {"--max-seconds", "N", set_number<1, 86400, &Options::max_seconds>,
     "end by itself after N seconds (default 300)"},
    {"--product-name", "TEXT", set_label<0>, kLabelHelp},
    {"--mac-address", "TEXT", set_label<1>, kLabelHelp},
    {"--software-version", "TEXT", set_label<2>, kLabelHelp},
    {"--hardware-version", "TEXT", set_label<3>, kLabelHelp},
    {"--serial-number", "TEXT", set_label<4>, kLabelHelp},
    {"--omit-label", "NAME", set_omit,
     "leave a label out of the page: product-name, mac-address, software-version,\n"
     "                           hardware-version or serial-number (repeatable)"},
    {"--password", "TEXT", set_password, "protect the device with digest authentication"},
    {"--user", "TEXT", set_header_text<&Options::digest, &DigestOptions::username>,
     "user name the device accepts (default admin)"},
    {"--realm", "TEXT", set_header_text<&Options::digest, &DigestOptions::realm>,
     "realm of the challenge (default \"NUV Device\")"},
    {"--qop", "TEXT", set_qop,
     "qop value of the challenge, verbatim: auth, auth-int, auth,auth-int (default: none)"},
    {"--algorithm", "TEXT", set_algorithm,
     "algorithm value of the challenge, verbatim: MD5, MD5-sess (default: none)"},
    {"--algorithm-unquoted", nullptr,
     set_flag<&Options::digest, &DigestOptions::algorithm_unquoted>,
     "write algorithm=VALUE without quotes"},
    {"--opaque", "TEXT", set_opaque, "opaque value of the challenge, may be empty (default: none)"},
    {"--nonce", "TEXT", set_nonce, "the first nonce (default: made up at start)"},
    {"--nonce-change", "WHEN", set_nonce_change,
     "never (default); challenge: a new nonce in every challenge after the first;\n"
     "                           requests:N: a new nonce after N requests under one nonce; flash: "
     "after flashing"},
    {"--refuse", nullptr, set_flag<&Options::faults, &FaultOptions::refuse>,
     "fault: bind the port but never listen (prints \"refusing\")"},
    {"--refuse-after", "N",
     set_number<1, kUnbounded, &Options::faults, &FaultOptions::refuse_after>,
     "fault: close the listener when connection N is accepted"},
    {"--close-without-reply", nullptr,
     set_flag<&Options::faults, &FaultOptions::close_without_reply>,
     "fault: read the request, close without a reply"},
    {"--big-reply", nullptr, set_flag<&Options::faults, &FaultOptions::big_reply>,
     "fault: pad every 200 reply to 200000 bytes in all"},
    {"--http-version", "TEXT", set_http_version,
     "fault: version of the status line (default HTTP/1.1)"},
    {"--bad-challenge", "KIND", set_bad_challenge,
     "fault: answer every request 401 with no-header (no WWW-Authenticate)\n"
     "                           or no-nonce (a challenge without a nonce)"},
    {"--nul-in-reply", "WHERE", set_nul_in_reply,
     "fault: a NUL byte in every reply: head (in the Server header line), or a label\n"
     "                           name (product-name, ...: in the middle of that value on the "
     "page)"},
    {"--endless-reply", nullptr, set_flag<&Options::faults, &FaultOptions::endless_reply>,
     "fault: send the reply's head and the start of its page, then one byte every\n"
     "                           100 ms, never ending, until the client closes or the simulator "
     "stops"},
    {"--hold-upgrade-reply", nullptr, set_flag<&Options::faults, &FaultOptions::hold_upgrade_reply>,
     "hold the upgrade command's connection open, unanswered, while the fetch it\n"
     "                           starts runs; answer it when the fetch has ended"},
    {"--fault-connections", "N",
     set_number<1, kUnbounded, &Options::faults, &FaultOptions::fault_connections>,
     "the reply faults hit only the first N connections (default: all)"},
    {"--fetch-delay-ms", "N", set_number<0, 600000, &Options::tftp, &TftpOptions::fetch_delay_ms>,
     "wait N ms after an upgrade command before the read request (default 300)"},
    {"--tftp-timeout", "S", set_number<1, 255, &Options::tftp, &TftpOptions::request_timeout>,
     "value of the \"timeout\" option in the read request (default 5)"},
    {"--retry-ms", "N", set_number<10, 600000, &Options::tftp, &TftpOptions::retry_ms>,
     "own wait before resending the read request or the last ACK (default 1000;\n"
     "                           the OACK's timeout is logged, not followed, so tests stay fast)"},
    {"--tries", "N", set_number<1, 1000, &Options::tftp, &TftpOptions::tries>,
     "sends of one packet (or silent waits) before the fetch gives up (default 5)"},
    {"--flash-seconds", "S", set_flash_seconds,
     "after a good fetch the web server refuses connections for S seconds\n"
     "                           (default 30, fractions allowed)"},
    {"--report-version", "TEXT", set_report_version,
     "after a flash report TEXT instead of the image's header version (offset 92)"},
    {"--image-out", "FILE", set_file<&Options::tftp, &TftpOptions::image_out>,
     "write each received image to FILE (replaced per fetch; never through a link,\n"
     "                           nor into anything but a regular file)"},
    {"--tftp-command", "TEMPLATE", set_tftp_command,
     "fetch with this command instead of the built-in client; split at blanks and\n"
     "                           run without a shell; {address} {port} {name} {file} are "
     "replaced,\n"
     "                           {file} (required) is where the command leaves the image; exit 0 = "
     "fetched"},
    {"--tftp-fault-fetches", "N",
     set_number<1, kUnbounded, &Options::tftp, &TftpOptions::fault_fetches>,
     "the TFTP faults hit only the first N fetches (default: all)"},
    {"--lose-acks", "P", set_lose_acks,
     "fault: lose each ACK with P percent chance, drawn from --seed"},
    {"--seed", "N", set_seed, "seed of --lose-acks (default 1; the same seed loses the same ACKs)"},
    {"--lose-ack-every", "N",
     set_number<1, kUnbounded, &Options::tftp, &TftpOptions::lose_ack_every>,
     "fault: lose the Nth, 2Nth, ... ACK of each fetch"},
    {"--repeat-acks", nullptr, set_flag<&Options::tftp, &TftpOptions::repeat_acks>,
     "fault: send every ACK twice"},
    {"--ack-from-other-port", "N", set_block<&TftpOptions::ack_from_other_port, 0>,
     "fault: send the first ACK of block N (0: the OACK) from a second socket"},
    {"--ignore-oack", nullptr, set_flag<&Options::tftp, &TftpOptions::ignore_oack>,
     "fault: never acknowledge the OACK"},
    {"--error-at-block", "N", set_block<&TftpOptions::error_at_block, 0>,
     "fault: send ERROR 0 after the ACK of block N, then carry on"},
    {"--abort-at-block", "N", set_block<&TftpOptions::abort_at_block, 0>,
     "fault: send ERROR 0 instead of the ACK of block N, then stop (fetch failed)"},
    {"--silent-after-block", "N", set_block<&TftpOptions::silent_after_block, 0>,
     "fault: send nothing after the ACK of block N (fetch failed)"},
    {"--stray-datagrams", "N", set_number<1, 65535, &Options::tftp, &TftpOptions::stray_datagrams>,
     "fault: after each of the first N ACKs send, from a second socket, an ACK of\n"
     "                           the next block to the server's port"},
    {"--oversize-ack", "N", set_block<&TftpOptions::oversize_ack_at_block, 0>,
     "fault: pad the first ACK of block N to a 1100-byte datagram"},
    {"--help", nullptr, nullptr, "show this list and exit (also -h)"},
    {"--version", nullptr, nullptr, "show the version and exit (also -V)"},
};

constexpr char kProgram[] = "nuv-device-sim";

// getopt_long's table, made from kOptions: each row's value is its index
// from kFirstRow, but --help and --version answer as -h and -V do.
constexpr int kFirstRow = 256;
constexpr auto kLongOptions = [] {
    std::array<option, std::size(kOptions) + 1> longs{};
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        std::string_view name = kOptions[i].name;
        int value = kFirstRow + static_cast<int>(i);
        if (name == "--help")
            value = 'h';
        else if (name == "--version")
            value = 'V';
        longs[i] = option{kOptions[i].name + 2,
                          kOptions[i].value_name != nullptr ? required_argument : no_argument,
                          nullptr, value};
    }
    return longs;
}();

// Replaces the first `name` in `text` with `value`.
void fill_in(std::string &text, std::string_view name, std::string_view value)
{
    size_t at = text.find(name);
    if (at != std::string::npos)
        text.replace(at, name.size(), value);
}

// A row's help as printed: the device's facts and the labels' defaults
// come from their one place, not from a copy in the text.
std::string help_text(const OptionRow &row)
{
    std::string text = row.help;
    fill_in(text, "{device-port}", std::to_string(kDevicePort));
    int label = std::string_view(row.name).size() > 2 ? label_index(row.name + 2) : -1;
    if (label >= 0) {
        fill_in(text, "{label}", kDeviceLabels[label]);
        fill_in(text, "{default}", kDefaultValues[label]);
    }
    return text;
}

void print_help()
{
    std::printf(
        "Usage: nuv-device-sim [OPTION]...\n"
        "A simulated NUV device: its web server with the information page\n"
        "%s and the upgrade command %.*s%.*sA.B.C.D:PORT/NAME,\n"
        "optional digest protection, the TFTP fetch that the command starts, the flash\n"
        "after it and the version report, and faults for tests. A device on a loopback\n"
        "address fetches only from loopback addresses. Prints \"listening ADDRESS:PORT\"\n"
        "once it accepts connections; ends on SIGTERM or SIGINT, or after --max-seconds.\n"
        "An option's value follows it as the next argument or after '=' (--port=8080).\n\n",
        kDeviceInfoPage, static_cast<int>(kUpgradeCommandPath.size()), kUpgradeCommandPath.data(),
        static_cast<int>(kUpgradeFetchScheme.size()), kUpgradeFetchScheme.data());
    for (const OptionRow &row : kOptions) {
        char head[64];
        std::snprintf(head, sizeof head, "%s%s%s", row.name, row.value_name ? " " : "",
                      row.value_name ? row.value_name : "");
        std::printf("  %-24s %s\n", head, help_text(row).c_str());
    }
    std::printf(
        "\n"
        "Exit status:\n"
        "  0  a normal end: SIGTERM, SIGINT or --max-seconds\n"
        "  1  the log file cannot be opened, or the address and port cannot be\n"
        "     served (in use, not this machine's, or a privileged port)\n"
        "  2  a bad option or value\n");
    std::fflush(stdout);
}

// Takes the value of one option; false after saying why it is refused.
bool take_option(Options &options, const OptionRow &row, const char *value)
{
    const char *why = row.set(options, value);
    if (why == nullptr)
        return true;
    tell_bad_usage(kProgram, std::string(row.name) + " '" + visible_text(value) + "': " + why);
    return false;
}

// Options that only mean something together with another.
bool options_agree(const Options &options)
{
    const char *why = nullptr;
    const TftpOptions &t = options.tftp;
    bool tftp_faults = t.lose_acks_percent > 0 || t.lose_ack_every > 0 || t.repeat_acks ||
                       t.ack_from_other_port >= 0 || t.ignore_oack || t.error_at_block >= 0 ||
                       t.abort_at_block >= 0 || t.silent_after_block >= 0 ||
                       t.stray_datagrams > 0 || t.oversize_ack_at_block >= 0;
    if (options.digest.password.empty() &&
        (options.digest.has_qop || options.digest.has_algorithm || options.digest.has_opaque))
        why = "--qop, --algorithm and --opaque need --password";
    else if (options.digest.algorithm_unquoted && !options.digest.has_algorithm)
        why = "--algorithm-unquoted needs --algorithm";
    else if (!t.command.empty() && tftp_faults)
        why = "the TFTP faults need the built-in client, not --tftp-command";
    if (why == nullptr)
        return true;
    tell_bad_usage(kProgram, why);
    return false;
}

void set_defaults(Options &options)
{
    options = Options{};
    for (int i = 0; i < kLabelCount; ++i)
        options.page.values[i] = kDefaultValues[i];
}

}  // namespace

int parse_options(int argc, char **argv, Options &options)
{
    set_defaults(options);
    // 0 starts getopt afresh; the ':' first keeps it from printing
    // anything itself, so every message is in one form.
    optind = 0;
    for (;;) {
        int got = getopt_long(argc, argv, ":hV", kLongOptions.data(), nullptr);
        if (got == -1)
            break;
        if (got == 'h') {
            print_help();
            return kHelpShown;
        }
        if (got == 'V') {
            std::printf("nuv-device-sim %s\n", kProjectVersion);
            return kHelpShown;
        }
        if (got == '?' || got == ':') {
            tell_refused_option(kProgram, got, optopt, argv[optind - 1], kLongOptions.data());
            return kBadOptions;
        }
        const OptionRow &row = kOptions[got - kFirstRow];
        if (!take_option(options, row, row.value_name != nullptr ? optarg : ""))
            return kBadOptions;
    }
    if (optind < argc) {
        tell_bad_usage(kProgram,
                       "unexpected argument '" + visible_text(argv[optind]) + "' (options only)");
        return kBadOptions;
    }
    return options_agree(options) ? kParsed : kBadOptions;
}

}  // namespace sim
