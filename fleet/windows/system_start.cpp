// fleet/windows/system_start.cpp: Winsock 2, the arguments in UTF-8, and a
// console that shows UTF-8, and the screen pause, for nuv-fleet on Windows;
// "/?" taken as --help.
#include "fleet/system_start.h"

#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "fleet/console.h"
#include "fleet/windows/screen_watch.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

UINT g_saved_output_page = 0;  // the console's output code page; 0: not changed
bool g_sockets = false;

}  // namespace

bool start_system(int, char **, std::vector<std::string> &arguments, std::string &why)
{
    WSADATA data;
    if (int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
        why = "Windows Sockets 2 cannot be started: " + system_message(static_cast<DWORD>(error));
        return false;
    }
    g_sockets = true;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        why = "the command line cannot be read: " + system_message(GetLastError());
        return false;
    }
    // "/?" asks for help, as Windows' own commands take it; no file can
    // have that name there.
    for (int i = 0; i < count; ++i)
        arguments.push_back(i > 0 && std::wcscmp(wide[i], L"/?") == 0 ? "--help"
                                                                      : narrow_text(wide[i]));
    LocalFree(wide);
    if (!read_screen_pause(why))
        return false;
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        g_saved_output_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
    return true;
}

void end_system()
{
    restore_console();
    if (g_saved_output_page != 0)
        SetConsoleOutputCP(g_saved_output_page);
    g_saved_output_page = 0;
    if (g_sockets)
        WSACleanup();
    g_sockets = false;
}

}  // namespace fleet
