// tests/wine/wine_driver.cpp: a console program that drives the upgrader's
// real dialogs from outside, in the same Wine prefix, for the shell test.
//
// It reads one command a line on standard input and answers each with zero
// or more result lines and then "ok" or "error <why>", flushed at once, so
// that a shell can hold it as a co-process and check every step:
//
//   wait-caption "TEXT" MS [ID]    a visible dialog with exactly this caption
//                                  (and a control ID: two screens may share one)
//   wait-caption-prefix "TEXT" MS [ID]  ... whose caption starts with TEXT
//   wait-msgbox MS                 a visible message box (it has control 0xFFFF)
//   wait-gone MS                   the current dialog is destroyed or hidden
//   wait-progress ID MIN MS        progress bar ID of the current dialog reaches MIN
//   caption | dump | windows       the current dialog's caption, its controls, all dialogs
//   classes                        the classes the current dialog's controls were made from
//   wait-text ID "TEXT" MS         control ID of the current dialog shows TEXT
//                                  (a modeless screen may fill it after showing)
//   wait-text-part ID "TEXT" MS    ... shows a text that holds TEXT
//   text ID | progress ID | items ID
//   checked ID                     the rows of a list view whose checkbox is on
//   front                          the current dialog made the foreground window
//   command ID                     posts WM_COMMAND ID to the current dialog
//   set-address ID A.B.C.D         IPM_SETADDRESS (Wine's IP control ignores WM_SETTEXT)
//   type ID "TEXT"                 WM_SETTEXT on an edit box
//   click ID | msgbox-press ID     posts WM_COMMAND: a handler may open a modal box
//   rect ID                        control ID's place on the screen, for a real
//                                  click: "rect LEFT TOP RIGHT BOTTOM enabled|disabled"
//   msgbox-text                    the text of the current message box
//   extents ["FACE" POINTS ["FILE"]]  the current dialog's texts against their boxes
//   version-info "PATH"            a program file's version information
//   manifest "PATH"                a program file's manifest, as Windows takes it
//   start-console "EXE" "ARGS" "OUT" "ERR"  a console program in a console of its
//                                  own, its output to files: "pid N"
//   ctrl-c                         Ctrl-C in that program's console
//   wait-exit MS                   its end: "exit CODE"
//   setenv NAME "VALUE" | unsetenv NAME  the environment of what is started next
//   photograph-start "DIR" | photograph-stop  a picture of every screen another
//                                  program shows meanwhile (screen_photos.cpp)
//   sleep MS | quit
//
// Texts are printed in double quotes with the escapes \\ \" \r \n \t \xHH.
// The found dialog becomes the current one for the commands after it.
#include <windows.h>
#include <commctrl.h>

#include "tests/wine/driver_io.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMessageBoxText = 0xFFFF;
constexpr DWORD kPollMs = 50;

HWND current = nullptr;

bool is_dialog(HWND window) { return fleet::is_shown_dialog(window); }

// What a search looks for among the top-level dialogs.
struct Search {
    const char *caption = nullptr;  // nullptr: any
    bool prefix = false;
    bool message_box = false;
    int control = 0;  // 0: any; else the dialog must have this control
    HWND found = nullptr;
};

bool matches(HWND window, const Search &search)
{
    if (!is_dialog(window))
        return false;
    if (search.message_box && !GetDlgItem(window, kMessageBoxText))
        return false;
    if (search.control && !GetDlgItem(window, search.control))
        return false;
    if (!search.caption)
        return true;
    char caption[kTextSize];
    if (!window_text(window, caption, sizeof caption))
        return false;
    if (search.prefix)
        return std::strncmp(caption, search.caption, std::strlen(search.caption)) == 0;
    return std::strcmp(caption, search.caption) == 0;
}

BOOL CALLBACK search_window(HWND window, LPARAM lparam)
{
    Search &search = *reinterpret_cast<Search *>(lparam);
    if (!matches(window, search))
        return TRUE;
    search.found = window;
    return FALSE;
}

BOOL CALLBACK list_window(HWND window, LPARAM)
{
    if (!is_dialog(window))
        return TRUE;
    char caption[kTextSize];
    window_text(window, caption, sizeof caption);
    std::printf("window %p ", static_cast<void *>(window));
    print_quoted(caption);
    std::fputc('\n', stdout);
    return TRUE;
}

void list_windows() { EnumWindows(list_window, 0); }

// Another program's dialogs that are hidden and have a Cancel: where each
// Cancel stands (a hidden window keeps its place), for a click where a
// person would have pressed it had the screen been shown.
BOOL CALLBACK list_hidden_window(HWND window, LPARAM)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HWND cancel = GetDlgItem(window, IDCANCEL);
    if (pid == GetCurrentProcessId() || !IsWindow(window) || IsWindowVisible(window) ||
        fleet::class_name(window) != "#32770" || cancel == nullptr)
        return TRUE;
    char caption[kTextSize];
    window_text(window, caption, sizeof caption);
    RECT r{};
    GetWindowRect(cancel, &r);
    std::printf("hidden %p ", static_cast<void *>(window));
    print_quoted(caption);
    std::printf(" cancel %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom));
    return TRUE;
}

// Polls the desktop until the search finds a dialog or `limit` ms pass.
bool wait_for(Search &search, long limit)
{
    DWORD start = GetTickCount();
    for (;;) {
        search.found = nullptr;
        EnumWindows(search_window, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return true;
        if (static_cast<long>(GetTickCount() - start) >= limit)
            return false;
        Sleep(kPollMs);
    }
}

// Commands.

void found_or_timeout(Search &search, long limit, const char *what)
{
    if (!wait_for(search, limit)) {
        list_windows();
        reply_error("timed out waiting for ", what);
        return;
    }
    current = search.found;
    std::printf("window %p\n", static_cast<void *>(current));
    reply_ok();
}

void do_wait_caption(const Command &c, bool prefix)
{
    long limit = 0, control = 0;
    if (c.count < 3 || c.count > 4 || !to_number(c.words[2], limit) ||
        (c.count == 4 && !to_number(c.words[3], control)))
        return reply_error("usage: wait-caption[-prefix] \"TEXT\" MS [ID]");
    Search search;
    search.caption = c.words[1];
    search.prefix = prefix;
    search.control = static_cast<int>(control);
    found_or_timeout(search, limit, c.words[1]);
}

void do_wait_msgbox(const Command &c)
{
    long limit = 0;
    if (c.count != 2 || !to_number(c.words[1], limit))
        return reply_error("usage: wait-msgbox MS");
    Search search;
    search.message_box = true;
    found_or_timeout(search, limit, "a message box");
}

bool current_shown() { return shown_current_dialog() != nullptr; }

void do_wait_gone(const Command &c)
{
    long limit = 0;
    if (c.count != 2 || !to_number(c.words[1], limit))
        return reply_error("usage: wait-gone MS");
    DWORD start = GetTickCount();
    while (current_shown()) {
        if (static_cast<long>(GetTickCount() - start) >= limit)
            return reply_error("the dialog is still shown");
        Sleep(kPollMs);
    }
    reply_ok();
}

// The control ID of the current dialog, or an error reply and nullptr.
HWND control_of(const char *id_text)
{
    long id = 0;
    if (!current_shown()) {
        reply_error("no current dialog");
        return nullptr;
    }
    if (!to_number(id_text, id)) {
        reply_error("bad control id ", id_text);
        return nullptr;
    }
    HWND control = GetDlgItem(current, static_cast<int>(id));
    if (!control)
        reply_error("no control ", id_text);
    return control;
}

void do_text(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: text ID");
    HWND control = control_of(c.words[1]);
    if (!control)
        return;
    char text[kTextSize];
    if (!window_text(control, text, sizeof text))
        return reply_error("WM_GETTEXT timed out");
    std::fputs("text ", stdout);
    print_quoted(text);
    std::fputc('\n', stdout);
    reply_ok();
}

// Until control ID shows TEXT (`part`: a text holding TEXT).
void wait_for_text(const Command &c, bool part)
{
    long limit = 0;
    if (c.count != 4 || !to_number(c.words[3], limit))
        return reply_error("usage: wait-text[-part] ID \"TEXT\" MS");
    HWND control = control_of(c.words[1]);
    if (!control)
        return;
    DWORD start = GetTickCount();
    char text[kTextSize];
    for (;;) {
        if (!IsWindow(control) || !window_text(control, text, sizeof text))
            return reply_error("control gone");
        if (part ? std::strstr(text, c.words[2]) != nullptr : std::strcmp(text, c.words[2]) == 0)
            break;
        if (static_cast<long>(GetTickCount() - start) >= limit) {
            std::fputs("text ", stdout);
            print_quoted(text);
            std::fputc('\n', stdout);
            return reply_error("the control shows another text");
        }
        Sleep(kPollMs);
    }
    reply_ok();
}

void do_wait_text(const Command &c) { wait_for_text(c, false); }
void do_wait_text_part(const Command &c) { wait_for_text(c, true); }

// `checked N...`: the rows of list view ID whose checkbox is on (the
// state image 2), by index. LVM_GETITEMSTATE carries no pointer: it works
// across processes.
void do_checked(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: checked ID");
    HWND list = control_of(c.words[1]);
    if (!list)
        return;
    LRESULT count = SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    std::fputs("checked", stdout);
    for (LRESULT i = 0; i < count; ++i)
        if ((SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_STATEIMAGEMASK) &
             LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2))
            std::printf(" %ld", static_cast<long>(i));
    std::fputc('\n', stdout);
    reply_ok();
}

// Posts WM_COMMAND ID to the current dialog itself, as a key the dialog
// takes (Escape gives IDCANCEL) would, with no control of that ID needed.
void do_command(const Command &c)
{
    long id = 0;
    if (c.count != 2 || !to_number(c.words[1], id))
        return reply_error("usage: command ID");
    if (!current_shown())
        return reply_error("no current dialog");
    if (!fleet::post_command(current, static_cast<int>(id), nullptr))
        return reply_error("PostMessage failed");
    reply_ok();
}

// The current dialog made the foreground window, above the others, so
// that a real click and keys reach it.
void do_front(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: front");
    if (!current_shown())
        return reply_error("no current dialog");
    BringWindowToTop(current);
    if (!SetForegroundWindow(current))
        return reply_error("SetForegroundWindow failed");
    reply_ok();
}

void do_caption(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: caption");
    if (!current_shown())
        return reply_error("no current dialog");
    char text[kTextSize];
    if (!window_text(current, text, sizeof text))
        return reply_error("WM_GETTEXT timed out");
    std::fputs("caption ", stdout);
    print_quoted(text);
    std::fputc('\n', stdout);
    reply_ok();
}

bool read_progress(HWND bar, long &pos, long &low, long &high)
{
    int p = 0, l = 0, h = 0;
    if (!fleet::read_progress(bar, p, l, h))
        return false;
    pos = p;
    low = l;
    high = h;
    return true;
}

void do_progress(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: progress ID");
    HWND bar = control_of(c.words[1]);
    if (!bar)
        return;
    long pos = 0, low = 0, high = 0;
    if (!read_progress(bar, pos, low, high))
        return reply_error("progress bar did not answer");
    std::printf("progress %ld %ld %ld\n", pos, low, high);
    reply_ok();
}

void do_wait_progress(const Command &c)
{
    long minimum = 0, limit = 0;
    if (c.count != 4 || !to_number(c.words[2], minimum) || !to_number(c.words[3], limit))
        return reply_error("usage: wait-progress ID MIN MS");
    HWND bar = control_of(c.words[1]);
    if (!bar)
        return;
    DWORD start = GetTickCount();
    long pos = 0, low = 0, high = 0;
    for (;;) {
        if (!IsWindow(bar) || !read_progress(bar, pos, low, high))
            return reply_error("progress bar gone");
        if (pos >= minimum)
            break;
        if (static_cast<long>(GetTickCount() - start) >= limit)
            return reply_error("progress stays below the minimum");
        Sleep(kPollMs);
    }
    std::printf("progress %ld %ld %ld\n", pos, low, high);
    reply_ok();
}

// Prints `items N sel=S` and then one `item "..."` line per entry.
bool print_items(HWND list)
{
    std::vector<std::string> items;
    int selected = -1;
    if (!fleet::read_combo(list, items, selected))
        return false;
    std::printf("items %ld sel=%d\n", static_cast<long>(items.size()), selected);
    for (const std::string &item : items) {
        std::fputs("item ", stdout);
        print_quoted(item.c_str());
        std::fputc('\n', stdout);
    }
    return true;
}

void do_items(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: items ID");
    HWND list = control_of(c.words[1]);
    if (!list)
        return;
    if (!print_items(list))
        return reply_error("list did not answer");
    reply_ok();
}

// One line per direct child: `control ID CLASS "text"`.
void do_dump(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: dump");
    if (!current_shown())
        return reply_error("no current dialog");
    char text[kTextSize];
    window_text(current, text, sizeof text);
    std::fputs("caption ", stdout);
    print_quoted(text);
    std::fputc('\n', stdout);
    for (HWND child = GetWindow(current, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[64];
        if (!GetClassNameA(child, name, sizeof name))
            name[0] = '\0';
        window_text(child, text, sizeof text);
        std::printf("control %d %s ", GetDlgCtrlID(child), name);
        print_quoted(text);
        std::fputc('\n', stdout);
    }
    reply_ok();
}

// One line per direct child: `class ID CLASS "REGISTERED"`, REGISTERED
// being the name of the class the control was made from. A program whose
// manifest asks for Common Controls 6 makes its buttons, edits, lists and
// statics from comctl32's versioned classes ("6.0.2600.2982!Button");
// without it they come from user32 and the name is the plain one. Wine
// keeps window class atoms in the global atom table, where the name can be
// read from another process.
void do_classes(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: classes");
    if (!current_shown())
        return reply_error("no current dialog");
    for (HWND child = GetWindow(current, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[64];
        if (!GetClassNameA(child, name, sizeof name))
            name[0] = '\0';
        char registered[256];
        ATOM atom = static_cast<ATOM>(GetClassWord(child, GCW_ATOM));
        if (!atom || !GlobalGetAtomNameA(atom, registered, sizeof registered))
            std::snprintf(registered, sizeof registered, "%s", name);
        std::printf("class %d %s ", GetDlgCtrlID(child), name);
        print_quoted(registered);
        std::fputc('\n', stdout);
    }
    reply_ok();
}

bool parse_ipv4(const char *text, BYTE parts[4])
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
        return false;
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    parts[0] = static_cast<BYTE>(a);
    parts[1] = static_cast<BYTE>(b);
    parts[2] = static_cast<BYTE>(c);
    parts[3] = static_cast<BYTE>(d);
    return true;
}

// The address travels by value in lParam, so it is safe across processes;
// the control's text is read back to show what the program will read.
void do_set_address(const Command &c)
{
    BYTE parts[4];
    if (c.count != 3 || !parse_ipv4(c.words[2], parts))
        return reply_error("usage: set-address ID A.B.C.D");
    HWND control = control_of(c.words[1]);
    if (!control)
        return;
    if (!fleet::set_address(control, parts[0], parts[1], parts[2], parts[3]))
        return reply_error("IPM_SETADDRESS timed out");
    char text[kTextSize];
    if (!window_text(control, text, sizeof text))
        return reply_error("WM_GETTEXT timed out");
    std::fputs("text ", stdout);
    print_quoted(text);
    std::fputc('\n', stdout);
    reply_ok();
}

void do_type(const Command &c)
{
    if (c.count != 3)
        return reply_error("usage: type ID \"TEXT\"");
    HWND control = control_of(c.words[1]);
    if (!control)
        return;
    if (!fleet::set_text(control, c.words[2]))
        return reply_error("WM_SETTEXT failed");
    reply_ok();
}

// Posted, not sent: the button's handler may run a modal box, and a sent
// message would wait for it to close.
void do_click(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: click ID");
    HWND control = control_of(c.words[1]);
    if (!control)
        return;
    if (!fleet::post_command(current, GetDlgCtrlID(control), control))
        return reply_error("PostMessage failed");
    reply_ok();
}

void do_rect(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: rect ID");
    HWND control = control_of(c.words[1]);
    if (!control)
        return;
    RECT r;
    if (!GetWindowRect(control, &r))
        return reply_error("GetWindowRect failed");
    std::printf("rect %ld %ld %ld %ld %s\n", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom),
                IsWindowEnabled(control) ? "enabled" : "disabled");
    reply_ok();
}

void do_msgbox_text(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: msgbox-text");
    Command text_command;
    text_command.count = 2;
    std::snprintf(text_command.words[0], kWordSize, "text");
    std::snprintf(text_command.words[1], kWordSize, "%d", kMessageBoxText);
    do_text(text_command);
}

void do_sleep(const Command &c)
{
    long ms = 0;
    if (c.count != 2 || !to_number(c.words[1], ms) || ms < 0)
        return reply_error("usage: sleep MS");
    Sleep(static_cast<DWORD>(ms));
    reply_ok();
}

void do_windows(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: windows");
    list_windows();
    reply_ok();
}

void do_hidden_dialogs(const Command &c)
{
    if (c.count != 1)
        return reply_error("usage: hidden-dialogs");
    EnumWindows(list_hidden_window, 0);
    reply_ok();
}

struct Handler {
    const char *name;
    void (*run)(const Command &);
};

void wait_caption(const Command &c) { do_wait_caption(c, false); }
void wait_caption_prefix(const Command &c) { do_wait_caption(c, true); }

constexpr Handler kHandlers[] = {
    {"wait-caption", wait_caption},
    {"wait-caption-prefix", wait_caption_prefix},
    {"wait-msgbox", do_wait_msgbox},
    {"wait-gone", do_wait_gone},
    {"wait-progress", do_wait_progress},
    {"caption", do_caption},
    {"dump", do_dump},
    {"classes", do_classes},
    {"windows", do_windows},
    {"hidden-dialogs", do_hidden_dialogs},
    {"wait-text", do_wait_text},
    {"wait-text-part", do_wait_text_part},
    {"rect", do_rect},
    {"checked", do_checked},
    {"front", do_front},
    {"command", do_command},
    {"text", do_text},
    {"progress", do_progress},
    {"items", do_items},
    {"set-address", do_set_address},
    {"type", do_type},
    {"click", do_click},
    {"msgbox-press", do_click},
    {"msgbox-text", do_msgbox_text},
    {"extents", do_extents},
    {"version-info", do_version_info},
    {"manifest", do_manifest},
    {"start-console", do_start_console},
    {"ctrl-c", do_ctrl_c},
    {"wait-exit", do_wait_exit},
    {"setenv", do_setenv},
    {"unsetenv", do_unsetenv},
    {"photograph-start", do_photograph_start},
    {"photograph-stop", do_photograph_stop},
    {"sleep", do_sleep},
};

// False after `quit`.
bool run_line(const char *line)
{
    Command command;
    if (!parse_command(line, command)) {
        reply_error("cannot parse: ", line);
        return true;
    }
    if (std::strcmp(command.words[0], "quit") == 0) {
        reply_ok();
        return false;
    }
    for (const Handler &handler : kHandlers) {
        if (std::strcmp(command.words[0], handler.name) == 0) {
            handler.run(command);
            return true;
        }
    }
    reply_error("unknown command ", command.words[0]);
    return true;
}

// Strips the line end; false when the line did not fit the buffer.
bool trim_line(char *line)
{
    size_t length = std::strlen(line);
    bool complete = length > 0 && line[length - 1] == '\n';
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    return complete;
}

}  // namespace

HWND shown_current_dialog()
{
    return current && IsWindow(current) && IsWindowVisible(current) ? current : nullptr;
}

int main()
{
    // Binary mode: the shell reads LF-ended lines, not the C runtime's CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    char line[kLineSize];
    while (std::fgets(line, sizeof line, stdin)) {
        if (!trim_line(line) && !std::feof(stdin)) {
            reply_error("line too long");
            int c;
            while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
            }
            continue;
        }
        if (line[0] == '\0' || line[0] == '#')
            continue;
        if (!run_line(line))
            return 0;
    }
    return 0;
}
