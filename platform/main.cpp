// platform/main.cpp: the native process entry: starts the front end, then
// runs the system's WinMain and ends the process with its result. Built
// twice: for the test programs, which pass their command line on, and with
// NUV_PROGRAM_ENTRY for the upgraders people run, which take --help and
// --version only and, when a person drives them on a terminal, first check
// that they may serve TFTP.
#include <csignal>
#include <string>

#include "platform/front_ends/front_ends.h"
#include "platform/program_command_line.h"
#include "platform/win32.h"

#if NUV_PROGRAM_ENTRY
extern const char build_program_name[];
#endif

namespace {

#if NUV_PROGRAM_ENTRY
const char *const kProgram = build_program_name;
#else
const char *const kProgram = "nuv-upgrade";
#endif

// Windows hands a program its module's load address; any fixed non-null
// value serves the same purpose here.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

}  // namespace

int main(int argc, char **argv)
{
    // A peer that goes away must show up as an error from a call, not kill
    // the process: Windows has no SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::string command_line;
#if NUV_PROGRAM_ENTRY
    int status = take_command_line(kProgram, argc, argv);
    if (status >= 0)
        return status;
    // Before a person sees anything: without the privilege the whole wizard
    // would run only to fail at its end. Under the automation protocol the
    // program driving it has decided already (nuv-fleet checks before an
    // upgrade, and an inventory serves nothing).
    if (terminal_front_end_chosen() && !may_serve_tftp(kProgram))
        return 2;
#else
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            command_line += ' ';
        command_line += argv[i];
    }
#endif
    if (!start_front_end(kProgram))
        return 2;
    int result = WinMain(kInstance, nullptr, command_line.data(), SW_SHOWNORMAL);
    ExitProcess(static_cast<UINT>(result));
}
