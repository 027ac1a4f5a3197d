// platform/main.cpp: the native process entry of the test programs built
// over the layer (probes of the system's parts): starts the front end,
// then runs the system's WinMain with the program's arguments joined by
// blanks, and ends the process with its result. The upgraders people run
// have an entry of their own (programs/upgrader_main.cpp).
#include <string>

#include "platform/process_entry.h"

int main(int argc, char **argv)
{
    begin_native_process();
    std::string command_line;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            command_line += ' ';
        command_line += argv[i];
    }
    return run_system("nuv-upgrade", command_line.data());
}
