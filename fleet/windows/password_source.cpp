// fleet/windows/password_source.cpp: the password from the environment or asked once
// at the console, on Windows. The variable leaves both copies of the
// environment (the system's, which a started program inherits, and the C
// runtime's); the console's echo is put back on every way out, a Ctrl-C at
// the prompt included (the console's control handler counts it, and the
// read returns).
#include "fleet/password_source.h"

#include <windows.h>

#include <cstdlib>

#include "fleet/stop_requests.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

namespace {

constexpr wchar_t kVariable[] = L"NUV_FLEET_PASSWORD";
constexpr char kPrompt[] = "Password for the devices whose line has none: ";

// A console handle, closed when it goes.
struct ConsoleHandle {
    HANDLE h;
    explicit ConsoleHandle(const wchar_t *name)
        : h(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr))
    {}
    ~ConsoleHandle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    ConsoleHandle(const ConsoleHandle &) = delete;
    ConsoleHandle &operator=(const ConsoleHandle &) = delete;
};

// The console's input modes, put back when the record goes.
struct EchoOff {
    HANDLE h;
    DWORD saved = 0;
    bool changed = false;

    explicit EchoOff(HANDLE input) : h(input)
    {
        if (!GetConsoleMode(h, &saved))
            return;
        DWORD quiet = (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                      ENABLE_PROCESSED_INPUT;
        changed = SetConsoleMode(h, quiet) != 0;
    }
    ~EchoOff()
    {
        if (changed)
            SetConsoleMode(h, saved);
    }
};

void say(HANDLE output, const std::string &text)
{
    std::wstring wide = wide_text(text);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

SecretResult password_from_environment(std::string &password, std::string &why)
{
    // Room for far more than the box takes: a longer value is refused whole.
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(kVariable, value, 1024);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return SecretResult::none;
    bool fits = n < 1024;
    std::string taken = fits ? narrow_text(std::wstring_view(value, n)) : std::string();
    SetEnvironmentVariableW(kVariable, nullptr);
    _wputenv(L"NUV_FLEET_PASSWORD=");
    SecureZeroMemory(value, sizeof value);
    if (!fits) {
        why = std::string(kPasswordVariable) + ": the password is longer than the program's box " +
              "takes (" + std::to_string(kPasswordLimit) + " characters)";
        return SecretResult::bad;
    }
    return take_password(taken, kPasswordVariable, false, password, why);
}

SecretResult ask_password_on_terminal(std::string &password, std::string &why)
{
    ConsoleHandle input(L"CONIN$"), output(L"CONOUT$");
    DWORD mode = 0;
    if (input.h == INVALID_HANDLE_VALUE || !GetConsoleMode(input.h, &mode)) {
        why = "--ask-password needs a console";
        return SecretResult::bad;
    }
    std::wstring answer;
    bool interrupted = false;
    {
        EchoOff echo(input.h);
        if (!echo.changed) {
            why = "--ask-password: the console's echo cannot be turned off";
            return SecretResult::bad;
        }
        say(output.h, kPrompt);
        bool ended = false;
        while (!ended && !interrupted) {
            wchar_t chunk[64];
            DWORD n = 0;
            BOOL read = ReadConsoleW(input.h, chunk, 64, &n, nullptr);
            interrupted = stop_requested();
            if (!read || n == 0) {
                ended = true;
                continue;
            }
            for (DWORD i = 0; i < n && !ended; ++i) {
                if (chunk[i] == L'\r' || chunk[i] == L'\n')
                    ended = true;
                else if (answer.size() <= kPasswordLimit)
                    answer += chunk[i];
            }
        }
        say(output.h, "\n");
    }
    std::string taken = narrow_text(answer);
    SecureZeroMemory(answer.data(), answer.size() * sizeof(wchar_t));
    return take_password(taken, "--ask-password", interrupted, password, why);
}

}  // namespace fleet
