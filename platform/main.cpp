// platform/main.cpp: the native process entry: picks the front end, then
// runs the system's WinMain and ends the process with its result. Built
// twice: for the test programs, which pass their command line on, and with
// NUV_PROGRAM_ENTRY for the upgraders people run, which take --help and
// --version only and first check that they may serve TFTP.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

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

// NUV_UI names the front end; without it a person at a terminal gets the
// terminal front end and anything else (a pipe, a test) the protocol.
bool start_front_end()
{
    const char *ui = std::getenv("NUV_UI");
    bool unset = ui == nullptr || ui[0] == '\0';
    bool tty = unset ? isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) : std::strcmp(ui, "tty") == 0;
    if (tty) {
        std::string why;
        if (start_tty_front_end(kProgram, why))
            return true;
        std::fprintf(stderr, "%s: the terminal front end cannot start: %s "
                             "(NUV_UI=script gives the automation protocol)\n", kProgram, why.c_str());
        return false;
    }
    if (unset || std::strcmp(ui, "script") == 0) {
        start_script_front_end(STDIN_FILENO, STDOUT_FILENO);
        return true;
    }
    std::fprintf(stderr, "NUV_UI=%s: there is no such front end (this build has: tty, script)\n", ui);
    return false;
}

} // namespace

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
    // Before anything is shown: without the privilege the whole wizard
    // would run only to fail at its end.
    if (!may_serve_tftp(kProgram))
        return 2;
#else
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            command_line += ' ';
        command_line += argv[i];
    }
#endif
    if (!start_front_end())
        return 2;
    int result = WinMain(kInstance, nullptr, command_line.data(), SW_SHOWNORMAL);
    ExitProcess(static_cast<UINT>(result));
}
