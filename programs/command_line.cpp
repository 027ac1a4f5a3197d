// programs/command_line.cpp: the native upgrader's command line and its
// start-up check of the TFTP ports' privilege.
#include "programs/command_line.h"

#include <cstdio>
#include <getopt.h>
#include <string>
#include <unistd.h>

#include "app/image_family.h"
#include "common/option_errors.h"
#include "common/port_privilege.h"
#include "common/visible_text.h"
#include "core/firmware_image.h"
#include "project_version.h"

namespace {

// The header of embedded image `id`, read as start-up reads it; false when
// the program carries none that start-up would take.
bool image_header(int id, FirmwareHeader &header)
{
    FirmwareImage image;
    if (read_firmware_image(id, &image) != nullptr)
        return false;
    header = image.header;
    return true;
}

// "nuv-upgrade 1.0.0 (NUV-730/720 firmware 4.1.12(a))": the program, the
// project's version, and the family and version of the firmware it carries
// (and the transition firmware it serves first, if any).
void print_version(const char *program)
{
    FirmwareHeader target{}, transition{};
    if (!image_header(target_firmware_id, target)) {
        std::printf("%s %s (no usable firmware image)\n", program, kProjectVersion);
        return;
    }
    std::printf("%s %s (%s firmware %s", program, kProjectVersion, model_display_name(target),
                target.version);
    if (image_header(transition_firmware_id, transition))
        std::printf(", through transition firmware %s", transition.version);
    std::printf(")\n");
}

// The path the person ran, for a setcap line; the name when unknown.
std::string self_path(const char *program)
{
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(program);
}

void print_usage(const char *program)
{
    std::printf(
        "Usage: %s [--help | --version]\n"
        "\n"
        "Upgrades the firmware of one NUV device on this PC's LAN: a wizard of\n"
        "screens that asks for the device's address, reads its information page,\n"
        "serves it the firmware this program carries over TFTP and checks its\n"
        "new version. It takes no other arguments.\n"
        "\n"
        "  -h, --help      show this text\n"
        "  -V, --version   show the program's version and the firmware it carries\n"
        "\n"
        "The firmware is served from a UDP port in 69 to 168: run the program as\n"
        "root, or give it the capability once:\n"
        "  sudo setcap cap_net_bind_service=+ep %s\n"
        "On a terminal the program checks this before its first screen.\n"
        "\n"
        "On a terminal the screens are drawn full-screen; otherwise (or with\n"
        "NUV_UI=script) the program speaks its automation protocol on standard\n"
        "input and output. Environment variables, test hooks:\n"
        "  NUV_UI=tty|script       the front end\n"
        "  NUV_HOST_ADDRESSES=A,B  the PC's addresses, in place of its interfaces'\n"
        "  NUV_CLOCK_SCALE=N       the millisecond clock runs N times faster\n"
        "  NUV_CLOCK_START=N       the clock's first value\n"
        "\n"
        "Exit status: 0 whatever the upgrade's outcome (it is written on standard\n"
        "error); 2 for a bad argument, a front end that cannot start, or no right\n"
        "to the TFTP ports; 130 after Ctrl-C.\n"
        "\n"
        "The manual page %s(1) and the guides in /usr/share/doc/nuv-upgrader\n"
        "tell more.\n",
        program, self_path(program).c_str(), program);
}

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int take_command_line(const char *program, int argc, char **argv)
{
    // The whole line is read before anything is done: a program that takes
    // no arguments refuses one rather than ignore it. The first of --help
    // and --version is answered. 0 starts getopt afresh; the ':' first
    // keeps it from printing anything itself.
    int wanted = 0;
    optind = 0;
    for (;;) {
        int got = getopt_long(argc, argv, ":hV", kLongOptions, nullptr);
        if (got == -1)
            break;
        if (got == '?' || got == ':') {
            tell_refused_option(program, got, optopt, argv[optind - 1], kLongOptions);
            return kBadUsage;
        }
        if (wanted == 0)
            wanted = got;
    }
    if (optind < argc) {
        tell_bad_usage(program,
                       "unexpected argument '" + visible_text(argv[optind]) + "' (it takes none)");
        return kBadUsage;
    }
    if (wanted == 'h')
        print_usage(program);
    else if (wanted == 'V')
        print_version(program);
    return wanted != 0 ? 0 : -1;
}

bool may_serve_tftp(const char *program)
{
    if (check_tftp_ports() != PortVerdict::refused)
        return true;
    std::fprintf(stderr, "%s: cannot serve the firmware: permission denied.\n%s", program,
                 port_privilege_advice(self_path(program)).c_str());
    return false;
}
