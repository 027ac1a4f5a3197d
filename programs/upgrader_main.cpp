// programs/upgrader_main.cpp: the process entry of the native upgraders
// people run: --help and --version only, any other argument refused, and,
// when a person drives the program on a terminal, the TFTP ports'
// privilege checked before the first screen; then the system runs.
#include "platform/front_ends/front_ends.h"
#include "platform/process_entry.h"
#include "programs/command_line.h"

// The program names itself: written by cmake/programs.cmake.
extern const char build_program_name[];

int main(int argc, char **argv)
{
    begin_native_process();
    int status = take_command_line(build_program_name, argc, argv);
    if (status >= 0)
        return status;
    // Before a person sees anything: without the privilege the whole wizard
    // would run only to fail at its end. Under the automation protocol the
    // program driving it has decided already (nuv-fleet checks before an
    // upgrade, and an inventory serves nothing).
    if (terminal_front_end_chosen() && !may_serve_tftp(build_program_name))
        return 2;
    char no_arguments[] = "";
    return run_system(build_program_name, no_arguments);
}
