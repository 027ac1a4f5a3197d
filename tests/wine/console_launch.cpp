// tests/wine/console_launch.cpp: the Wine driver's commands for a console
// program such as nuv-fleet.exe: started in a console of its own (hidden),
// its output to files, a Ctrl-C sent to that console as Windows sends one
// (GenerateConsoleCtrlEvent), and its exit code; the environment it gets.
#include "tests/wine/driver_io.h"

#include <cstdio>
#include <string>

#include "fleet/windows/text_wide.h"

namespace {

PROCESS_INFORMATION g_started{};

HANDLE output_file(const char *path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(fleet::wide_text(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void forget_started()
{
    if (g_started.hProcess != nullptr)
        CloseHandle(g_started.hProcess);
    g_started = PROCESS_INFORMATION{};
}

}  // namespace

// start-console "EXE" "ARGUMENTS" "STDOUT" "STDERR": the arguments as a
// command line takes them (quoted by the caller where needed).
void do_start_console(const Command &c)
{
    if (c.count != 5)
        return reply_error("usage: start-console \"EXE\" \"ARGUMENTS\" \"STDOUT\" \"STDERR\"");
    forget_started();
    HANDLE out = output_file(c.words[3]), err = output_file(c.words[4]);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE)
        return reply_error("cannot open the output files");
    std::wstring line =
        L"\"" + fleet::wide_text(c.words[1]) + L"\" " + fleet::wide_text(c.words[2]);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    start.wShowWindow = SW_HIDE;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &start, &g_started);
    DWORD error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!made)
        return reply_error("CreateProcess failed: ", fleet::system_message(error).c_str());
    CloseHandle(g_started.hThread);
    g_started.hThread = nullptr;
    std::printf("pid %lu\n", g_started.dwProcessId);
    reply_ok();
}

// ctrl-c: the Ctrl-C a person presses in the program's console.
void do_ctrl_c(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: ctrl-c");
    if (g_started.hProcess == nullptr)
        return reply_error("no program was started");
    FreeConsole();
    if (!AttachConsole(g_started.dwProcessId))
        return reply_error("cannot attach to its console");
    // The driver is in that console now too: the event is not its own.
    SetConsoleCtrlHandler(nullptr, TRUE);
    BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    DWORD error = GetLastError();
    FreeConsole();
    if (!sent)
        return reply_error("GenerateConsoleCtrlEvent failed: ",
                           fleet::system_message(error).c_str());
    reply_ok();
}

// wait-exit MS: the started program's exit code once it has ended.
void do_wait_exit(const Command &c)
{
    long limit = 0;
    if (c.count != 2 || !to_number(c.words[1], limit) || limit < 0)
        return reply_error("usage: wait-exit MS");
    if (g_started.hProcess == nullptr)
        return reply_error("no program was started");
    if (WaitForSingleObject(g_started.hProcess, static_cast<DWORD>(limit)) != WAIT_OBJECT_0)
        return reply_error("the program is still running");
    DWORD code = 0;
    GetExitCodeProcess(g_started.hProcess, &code);
    forget_started();
    std::printf("exit %lu\n", code);
    reply_ok();
}

// setenv NAME "VALUE" | unsetenv NAME: the environment of the programs
// started after it.
void do_setenv(const Command &c)
{
    if (c.count != 3)
        return reply_error("usage: setenv NAME \"VALUE\"");
    if (!SetEnvironmentVariableW(fleet::wide_text(c.words[1]).c_str(),
                                 fleet::wide_text(c.words[2]).c_str()))
        return reply_error("SetEnvironmentVariable failed");
    reply_ok();
}

void do_unsetenv(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: unsetenv NAME");
    SetEnvironmentVariableW(fleet::wide_text(c.words[1]).c_str(), nullptr);
    reply_ok();
}
