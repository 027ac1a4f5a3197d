// platform/program_command_line.cpp: the native upgrader's command line and
// its start-up check of the TFTP ports' privilege.
#include "platform/program_command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/model_table.h"
#include "app/startup.h"
#include "common/port_privilege.h"
#include "platform/win32.h"
#include "project_version.h"

namespace {

// The header of embedded image `id`; false when the program carries none
// that start-up would take.
bool image_header(int id, FirmwareHeader &header)
{
    // A null module makes the lookup search the program's own executable, so this finds the
    // firmware image built into the upgrader under the resource type "NUV_FIRMWARE".
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "NUV_FIRMWARE");
    if (found == nullptr)
        return false;
    DWORD size = SizeofResource(nullptr, found);
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto *data = static_cast<const unsigned char *>(LockResource(loaded));
    // A non-null result from check_firmware_image marks an image that start-up would refuse, so
    // the version line never names firmware the program would not serve.
    if (data == nullptr || check_firmware_image(data, size) != nullptr)
        return false;
    // The header is copied out rather than read in place, so the resource bytes need no particular
    // alignment.
    std::memcpy(&header, data, sizeof header);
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
    // The closing parenthesis is left open so that the transition firmware can be added inside it,
    // for example "(... firmware 4.1.12(a), through transition firmware V)".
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
    // readlink does not add a terminating null, so the returned length builds the string. One byte
    // is held back from the buffer. When /proc is unreadable, the name the program was run by is
    // used instead.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(program);
}

void print_usage(FILE *out, const char *program)
{
    // The program's name fills the first and last %s, and its resolved path fills the setcap line,
    // so a person can paste that line as it stands.
    std::fprintf(out,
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
                 "\n"
                 "On a terminal the screens are drawn full-screen; otherwise (or with\n"
                 "NUV_UI=script) the program speaks its automation protocol on standard\n"
                 "input and output. Environment variables, test hooks:\n"
                 "  NUV_UI=tty|script       the front end\n"
                 "  NUV_HOST_ADDRESSES=A,B  the PC's addresses, in place of its interfaces'\n"
                 "  NUV_CLOCK_SCALE=N       the millisecond clock runs N times faster\n"
                 "  NUV_CLOCK_START=N       the clock's first value\n"
                 "\n"
                 "The README (/usr/share/doc/nuv-upgrader/README.md when installed) and\n"
                 "the manual page %s(1) tell more.\n",
                 program, self_path(program).c_str(), program);
}

}  // namespace

// Returns -1 when there are no arguments and the caller should go on to start the wizard. Returns
// 0 after help or version text has been printed, and 2 after a usage error.
int take_command_line(const char *program, int argc, char **argv)
{
    if (argc <= 1)
        return -1;
    const char *arg = argv[1];
    bool help = std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
    bool version = std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0;
    if (argc == 2 && help) {
        print_usage(stdout, program);
        return 0;
    }
    if (argc == 2 && version) {
        print_version(program);
        return 0;
    }
    // The argument shown is the one at fault. For "--help extra" that is argv[2], "extra", because
    // the flag itself was valid. For "--bogus" it is argv[1].
    const char *bad = help || version ? argv[2] : arg;
    std::fprintf(stderr, "%s: unexpected argument \"%s\"\n\n", program, bad);
    print_usage(stderr, program);
    return 2;
}

bool may_serve_tftp(const char *program)
{
    // Only a refused verdict stops start-up; any other verdict lets the upgrader go on.
    if (check_tftp_ports() != PortVerdict::refused)
        return true;
    std::fprintf(stderr, "%s: cannot serve the firmware: permission denied.\n%s", program,
                 port_privilege_advice(self_path(program)).c_str());
    return false;
}
