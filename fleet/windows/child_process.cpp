// fleet/windows/child_process.cpp: the real upgrader on Windows: started by
// CreateProcess into the fleet's job, its dialogs watched from outside by a
// thread of its own and told as the program's lines, the pipe of its
// standard error, its end, and the fleet's wait.
//
// A message to another process's window waits until that window's thread
// looks at its messages, and one program's slow screen must not hold up
// the others: so each program has its watching thread, which carries out
// the driver's commands, hands its lines over and wakes the fleet's loop.
#include "fleet/child_process.h"

#include <cwchar>

#include "fleet/screen_events.h"
#include "fleet/windows/child_job.h"
#include "fleet/windows/screen_watch.h"
#include "fleet/windows/stop_event.h"
#include "fleet/windows/text_wide.h"

namespace fleet {

struct ChildWatch;

struct ChildSystem {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE errors = nullptr;  // the read end of its standard error
    ChildWatch *watch = nullptr;
    bool output_open = false;  // the watch has lines to come
    bool errors_open = false;
};

// What the fleet's loop and a program's watching thread share, under a lock.
struct ChildWatch {
    SRWLOCK lock = SRWLOCK_INIT;
    std::string commands;            // lines for the watch, not yet taken
    std::vector<std::string> lines;  // lines for the loop, not yet taken
    bool ended = false;              // the last lines are in `lines`
    bool stop = false;               // close_child: end now
    HANDLE wake = nullptr;           // set when commands come or the watch must stop
    HANDLE thread = nullptr;
    HANDLE process = nullptr;  // the watch's own handle of the program
    ScreenWatch screens;       // the watching thread's alone
};

namespace {

// How often the dialogs are looked at; commands are carried out at once.
constexpr DWORD kWatchMs = 50;
// The watching thread's stack: it holds a few texts at a time.
constexpr SIZE_T kWatchStack = 256 * 1024;

HANDLE g_activity = CreateEventW(nullptr, FALSE, FALSE, nullptr);

void set_job_limits(HANDLE job, DWORD flags)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = flags;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// Every program runs in one job that ends them all when the fleet ends, as
// the kernel ends them on Linux when nuv-fleet dies.
HANDLE g_job = [] {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr)
        set_job_limits(job, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
    return job;
}();

void close_handle(HANDLE &h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

void split_lines(const std::string &text, std::vector<std::string> &out)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

void hand_over(ChildWatch &w, const std::string &text, bool ended)
{
    if (text.empty() && !ended)
        return;
    AcquireSRWLockExclusive(&w.lock);
    split_lines(text, w.lines);
    w.ended = w.ended || ended;
    ReleaseSRWLockExclusive(&w.lock);
    SetEvent(g_activity);
}

// The commands handed over so far, taken; and whether the watch must stop.
std::string take_commands(ChildWatch &w, bool &stop)
{
    AcquireSRWLockExclusive(&w.lock);
    std::string commands;
    commands.swap(w.commands);
    stop = w.stop;
    ReleaseSRWLockExclusive(&w.lock);
    return commands;
}

DWORD WINAPI watch_program(void *argument)
{
    ChildWatch &w = *static_cast<ChildWatch *>(argument);
    HANDLE waits[2] = {w.wake, w.process};
    begin_watch(w.screens);
    for (;;) {
        MsgWaitForMultipleObjects(2, waits, FALSE, next_look_ms(w.screens, kWatchMs), QS_ALLINPUT);
        pump_watch_messages();
        bool stop = false;
        std::vector<std::string> commands;
        split_lines(take_commands(w, stop), commands);
        if (stop) {
            end_watch(w.screens);
            return 0;
        }
        std::string out;
        for (const std::string &line : commands)
            out += run_screen_command(w.screens, line);
        bool ended = WaitForSingleObject(w.process, 0) == WAIT_OBJECT_0;
        out += watch_screens(w.screens);
        if (ended) {
            DWORD code = 0;
            GetExitCodeProcess(w.process, &code);
            out += close_all_screens(w.screens);
            // The protocol's reader takes at most nine digits: a crash's
            // NTSTATUS is in the exit status the fleet reaps instead.
            if (code <= 999999999)
                out += exit_line(static_cast<long>(code));
        }
        hand_over(w, out, ended);
        if (ended) {
            end_watch(w.screens);
            return 0;
        }
    }
}

// The environment block for the program: the fleet's, less the devices'
// password (typed into the program's screen, never handed over) and the
// native front end's choice. Names are compared as Windows does, in
// either case.
std::wstring program_environment()
{
    std::wstring block;
    wchar_t *all = GetEnvironmentStringsW();
    if (all == nullptr)
        return block;
    for (const wchar_t *e = all; *e != L'\0'; e += std::wcslen(e) + 1) {
        if (_wcsnicmp(e, L"NUV_FLEET_PASSWORD=", 19) == 0 || _wcsnicmp(e, L"NUV_UI=", 7) == 0)
            continue;
        block.append(e);
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(all);
    block.push_back(L'\0');
    return block;
}

// A pipe for the program's standard error: the read end ours, the write end
// inheritable by this one program (the list of handles it may inherit
// holds nothing else, so a program never gets another's pipe).
bool error_pipe(HANDLE &read_end, HANDLE &write_end)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return true;
}

struct Attributes {
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~Attributes()
    {
        if (list != nullptr)
            DeleteProcThreadAttributeList(list);
    }
};

bool inherit_only(Attributes &a, HANDLE *handles, std::size_t count)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    a.storage.resize(size);
    a.list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(a.storage.data());
    if (!InitializeProcThreadAttributeList(a.list, 1, 0, &size)) {
        a.list = nullptr;
        return false;
    }
    return UpdateProcThreadAttribute(a.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr) != 0;
}

bool start_watch(ChildSystem &child, std::string &why)
{
    auto *w = new ChildWatch;
    w->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DuplicateHandle(GetCurrentProcess(), child.process, GetCurrentProcess(), &w->process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    w->screens.pid = child.pid;
    w->screens.pause_ms = screen_pause_ms();
    w->thread = CreateThread(nullptr, kWatchStack, watch_program, w,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (w->wake == nullptr || w->process == nullptr || w->thread == nullptr) {
        why = "cannot watch the program's screens (error " + std::to_string(GetLastError()) + ")";
        close_handle(w->wake);
        close_handle(w->process);
        delete w;
        return false;
    }
    child.watch = w;
    child.output_open = true;
    return true;
}

// Stops the watch and waits for its thread: a message it waits on gives
// up after kSendTimeoutMs.
void stop_watch(ChildSystem &c)
{
    ChildWatch *w = c.watch;
    if (w == nullptr)
        return;
    AcquireSRWLockExclusive(&w->lock);
    w->stop = true;
    ReleaseSRWLockExclusive(&w->lock);
    SetEvent(w->wake);
    WaitForSingleObject(w->thread, INFINITE);
    close_handle(w->thread);
    close_handle(w->wake);
    close_handle(w->process);
    delete w;
    c.watch = nullptr;
    c.output_open = false;
}

}  // namespace

void release_child_system(ChildSystem *system)
{
    if (system == nullptr)
        return;
    stop_watch(*system);
    close_handle(system->errors);
    close_handle(system->process);
    delete system;
}

void leave_children_running()
{
    if (g_job != nullptr)
        set_job_limits(g_job, 0);
}

bool start_child(const std::vector<std::string> &argv, Child &child, std::string &why)
{
    child = Child{};
    std::wstring path = wide_text(argv.at(0));
    std::wstring command_line = L"\"" + path + L"\"";
    std::wstring environment = program_environment();
    HANDLE read_end = nullptr, write_end = nullptr;
    HANDLE null_in =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (!error_pipe(read_end, write_end) || null_in == INVALID_HANDLE_VALUE) {
        why = argv[0] + ": no pipe for its standard error (error " +
              std::to_string(GetLastError()) + ")";
        close_handle(read_end);
        close_handle(write_end);
        close_handle(null_in);
        return false;
    }
    SetHandleInformation(null_in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE inherited[2] = {null_in, write_end};
    Attributes attributes;
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    start.StartupInfo.wShowWindow = SW_SHOWNOACTIVATE;
    start.StartupInfo.hStdInput = null_in;
    start.StartupInfo.hStdOutput = null_in;
    start.StartupInfo.hStdError = write_end;
    // A Ctrl-C at the console is the fleet's to act on, not the programs':
    // they get no console, and a group of their own that ignores it (Wine
    // would otherwise let a GUI program share the fleet's console, and end
    // it at the first Ctrl-C).
    DWORD flags =
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    if (inherit_only(attributes, inherited, 2)) {
        start.lpAttributeList = attributes.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION started{};
    BOOL made = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                               environment.data(), nullptr, &start.StartupInfo, &started);
    DWORD error = GetLastError();
    close_handle(write_end);
    close_handle(null_in);
    if (!made) {
        close_handle(read_end);
        why = argv[0] + ": " + system_message(error);
        return false;
    }
    // In the job before it runs a single instruction. A fleet that runs in
    // a job that allows none inside (before Windows 8) goes without.
    if (g_job != nullptr)
        AssignProcessToJobObject(g_job, started.hProcess);
    child.system.reset(new ChildSystem);
    ChildSystem &c = *child.system;
    c.process = started.hProcess;
    c.pid = started.dwProcessId;
    c.errors = read_end;
    c.errors_open = true;
    if (!start_watch(c, why)) {
        TerminateProcess(started.hProcess, kKilledStatus);
        ResumeThread(started.hThread);
        close_handle(started.hThread);
        child.system.reset();
        return false;
    }
    ResumeThread(started.hThread);
    close_handle(started.hThread);
    return true;
}

void send_to_child(Child &child, const std::string &text)
{
    ChildWatch *w = child.system ? child.system->watch : nullptr;
    if (w == nullptr || text.empty())
        return;
    AcquireSRWLockExclusive(&w->lock);
    w->commands += text;
    ReleaseSRWLockExclusive(&w->lock);
    SetEvent(w->wake);
}

// The watch carries the commands out: nothing waits to be written here.
void flush_child_input(Child &) {}

bool read_child_lines(Child &child, std::vector<std::string> &lines)
{
    if (!child.system || !child.system->output_open)
        return false;
    ChildWatch *w = child.system->watch;
    AcquireSRWLockExclusive(&w->lock);
    for (std::string &line : w->lines)
        lines.push_back(std::move(line));
    w->lines.clear();
    bool ended = w->ended;
    ReleaseSRWLockExclusive(&w->lock);
    if (ended)
        child.system->output_open = false;
    return !ended;
}

bool child_output_open(const Child &child) { return child.system && child.system->output_open; }

bool read_child_errors(Child &child, std::string *copy)
{
    if (!child.system)
        return false;
    ChildSystem &c = *child.system;
    while (c.errors_open) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(c.errors, nullptr, 0, nullptr, &waiting, nullptr)) {
            // The program has ended and its end of the pipe is closed.
            close_handle(c.errors);
            c.errors_open = false;
            return false;
        }
        if (waiting == 0)
            return true;
        char chunk[8192];
        DWORD n = 0;
        if (!ReadFile(c.errors, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &n,
                      nullptr) ||
            n == 0) {
            close_handle(c.errors);
            c.errors_open = false;
            return false;
        }
        child.error_tail.append(chunk, n);
        if (child.error_tail.size() > kErrorTailLimit)
            child.error_tail.erase(0, child.error_tail.size() - kErrorTailLimit);
        if (copy != nullptr)
            copy->append(chunk, n);
    }
    return false;
}

bool reap_child(Child &child)
{
    if (child.reaped || !child.system || child.system->process == nullptr)
        return true;
    if (WaitForSingleObject(child.system->process, 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(child.system->process, &code);
    child.status = static_cast<int>(code);
    child.reaped = true;
    return true;
}

void kill_child(Child &child)
{
    if (child.system && child.system->process != nullptr && !child.reaped)
        TerminateProcess(child.system->process, kKilledStatus);
}

void close_child(Child &child)
{
    if (!child.system)
        return;
    stop_watch(*child.system);
    close_handle(child.system->errors);
    child.system->errors_open = false;
}

// The watches' lines, the person's stop, or the time: a program's standard
// error is read at each pass anyway.
void wait_for_children(const std::vector<Child *> &, int ms, bool stop_wakes)
{
    HANDLE waits[2] = {g_activity, stop_event()};
    WaitForMultipleObjects(stop_wakes ? 2 : 1, waits, FALSE, static_cast<DWORD>(ms));
}

}  // namespace fleet
