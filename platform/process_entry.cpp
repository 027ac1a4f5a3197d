// platform/process_entry.cpp: how a native program's main enters the
// system.
#include "platform/process_entry.h"

#include <csignal>
#include <cstdint>

#include "platform/front_ends/front_ends.h"
#include "platform/win32.h"

namespace {

// Windows hands a program its module's load address; any fixed non-null
// value serves the same purpose here.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

}  // namespace

void begin_native_process() { std::signal(SIGPIPE, SIG_IGN); }

int run_system(const char *program, char *command_line)
{
    if (!start_front_end(program))
        return 2;
    int result = WinMain(kInstance, nullptr, command_line, SW_SHOWNORMAL);
    ExitProcess(static_cast<UINT>(result));
}
