// platform/front_ends/script_front_end.cpp: the automation protocol: commands read
// from one descriptor, events and answers written to another, a line each.
//
// Events: open H T, close H, msgbox H STYLE "caption" "text",
// range H ID LO..HI from=LO..HI at=P, exit CODE.
// Commands: dump H, click H ID, type H ID "text", select H ID N,
// key H enter|escape, press H ID. A command that cannot be carried out
// gets error "<the command>: why" and changes nothing.
//
// When the commands end (end of file or a read error: the driver is gone),
// nobody is left to answer a screen that waits for a person, so the layer
// answers each one as a person's Cancel would: every modal dialog that is
// up or comes up later gets Escape (the dialog manager's IDCANCEL), every
// message box its Cancel or No button, else Abort, else OK. Modeless
// screens (a request to the device, the wait for its read request, a
// delivery, the flash wait, the re-query) are the program's own work and run
// to their end: a device that is about to fetch, or is fetching, is not cut
// off. The wait for the read request has no limit of its own, so a device
// that never asks keeps the program there. Events are still written; a
// reader that has gone too stops nothing.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/protocol_quoting.h"
#include "common/write_all.h"
#include "platform/front_ends/script_front_end.h"
#include "platform/ui/front_end_interface.h"

namespace {

constexpr size_t kMaxLine = 1 << 20;

uintptr_t number(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// A progress bar's range as the protocol writes it: LO..HI.
std::string span(const BarState &bar)
{
    return std::to_string(bar.low) + ".." + std::to_string(bar.high);
}

class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    // Writes whole lines at once, so that an event never lands inside a
    // dump's answer.
    void write_lines(const std::string &lines)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A false result means the reader has gone; nothing is left to tell.
        write_all(fd_, lines);
    }

private:
    int fd_;
    std::mutex lock_;
};

// The button a person's Cancel is on a message box: Cancel, No, Abort, or
// the box's only OK; 0 for none.
int cancel_button(const WindowView &box)
{
    for (int wanted : {IDCANCEL, IDNO, IDABORT, IDOK})
        for (const ControlView &c : box.controls)
            if (c.window_class == "Button" && c.id == wanted)
                return wanted;
    return 0;
}

// Answers every modal screen that is up, as Cancel, once the commands have
// ended. Called on any thread: when they end, and after every change of the
// screens that may bring one up or let one take input again (a dialog
// disabled under a message box is answered when the box has gone).
class Canceller {
public:
    void commands_ended()
    {
        ended_ = true;
        answer_modal_screens();
    }

    void screens_changed()
    {
        if (ended_)
            answer_modal_screens();
    }

    void forget(HWND window)
    {
        std::lock_guard<std::mutex> guard(lock_);
        answered_.erase(number(window));
    }

private:
    void answer_modal_screens()
    {
        // One pass at a time, so that a screen gets one answer however many
        // threads look at once; the answer is posted to the thread that owns
        // the screen, as a person's input is.
        std::lock_guard<std::mutex> guard(lock_);
        for (HWND window : visible_windows()) {
            WindowView view;
            if (answered_.count(number(window)) != 0 || !view_window(window, view) || !view.modal)
                continue;
            int button = view.message_box ? cancel_button(view) : 0;
            if (view.message_box && button == 0)
                continue;
            std::string why = view.message_box ? input_press(window, button)
                                               : input_key(window, InputKey::escape);
            if (why.empty())
                answered_.insert(number(window));
        }
    }

    std::atomic<bool> ended_{false};
    std::mutex lock_;
    std::set<uintptr_t> answered_;  // screens that are up and have had their answer
};

class ScriptFrontEnd : public FrontEnd {
public:
    explicit ScriptFrontEnd(int output_fd) : out_(output_fd) {}

    void opened(HWND dialog, int template_id) override
    {
        out_.write_lines("open " + std::to_string(number(dialog)) + " " +
                         std::to_string(template_id) + "\n");
        canceller_.screens_changed();
    }
    void closed(HWND window) override
    {
        out_.write_lines("close " + std::to_string(number(window)) + "\n");
        canceller_.forget(window);
        canceller_.screens_changed();
    }
    void message_box(HWND box, UINT style, const std::string &caption,
                     const std::string &text) override
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", style);
        out_.write_lines("msgbox " + std::to_string(number(box)) + " " + hex + " " +
                         protocol_quote(caption) + " " + protocol_quote(text) + "\n");
        canceller_.screens_changed();
    }
    // Once per new range of a bar, never per step: a driver learns that
    // a screen's work has ended (a delivery's upload, say) and how far it got
    // without asking for dumps.
    void range_set(HWND dialog, int control_id, const BarState &before,
                   const BarState &now) override
    {
        out_.write_lines("range " + std::to_string(number(dialog)) + " " +
                         std::to_string(control_id) + " " + span(now) + " from=" + span(before) +
                         " at=" + std::to_string(before.position) + "\n");
    }
    void exiting(UINT exit_code) override
    {
        out_.write_lines("exit " + std::to_string(exit_code) + "\n");
    }

    Output &out() { return out_; }
    void commands_ended() { canceller_.commands_ended(); }

private:
    Output out_;
    Canceller canceller_;
};

// ---- reading commands ----------------------------------------------------

struct Words {
    std::vector<std::string> items;
    std::string error;
};

// Splits a command into words; a quoted word takes the protocol's escapes.
Words split(const std::string &line)
{
    Words w;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            i++;
            continue;
        }
        std::string word;
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word += line[i++];
            w.items.push_back(word);
            continue;
        }
        std::string why;
        if (!protocol_unquote(line, i, word, why)) {
            w.error = why;
            return w;
        }
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            w.error = "text must be followed by a blank";
            return w;
        }
        w.items.push_back("\"" + word);  // the mark tells a text from a bare word
    }
    return w;
}

bool to_int(const std::string &word, long low, long high, long &out)
{
    if (word.empty() || word.size() > 11)
        return false;
    size_t i = word[0] == '-' ? 1 : 0;
    if (i == word.size())
        return false;
    long value = 0;
    for (; i < word.size(); i++) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + (word[i] - '0');
    }
    if (word[0] == '-')
        value = -value;
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

bool is_text(const std::string &word) { return !word.empty() && word[0] == '"'; }

std::string control_line(uintptr_t handle, const ControlView &c)
{
    std::string line = "control " + std::to_string(handle) + " " + std::to_string(c.id) + " " +
                       c.window_class + " " + protocol_quote(c.text);
    if (c.window_class == "msctls_progress32")
        line += " range=" + std::to_string(c.range_low) + ".." + std::to_string(c.range_high) +
                " pos=" + std::to_string(c.position);
    if (c.window_class == "ComboBox") {
        line += " items=";
        for (size_t i = 0; i < c.items.size(); i++) {
            if (i > 0)
                line += ',';
            line += protocol_quote(c.items[i]);
        }
        line += " sel=" + std::to_string(c.selection);
    }
    if (c.focused)
        line += " focus";
    return line + "\n";
}

std::string dump(uintptr_t handle, std::string &why)
{
    WindowView view;
    if (!view_window(reinterpret_cast<HWND>(handle), view)) {
        why = "no visible window " + std::to_string(handle);
        return "";
    }
    std::string lines =
        "caption " + std::to_string(handle) + " " + protocol_quote(view.caption) + "\n";
    for (const ControlView &c : view.controls)
        lines += control_line(handle, c);
    return lines + "end " + std::to_string(handle) + "\n";
}

template <typename Fail> std::string fail_if(const std::string &why, Fail fail)
{
    return why.empty() ? std::string() : fail(why);
}

// Carries out one command; returns what to write back (nothing for input
// that was taken).
std::string run_command(const std::string &line)
{
    Words words = split(line);
    auto fail = [&](const std::string &why) {
        return "error " + protocol_quote(line + ": " + why) + "\n";
    };
    if (!words.error.empty())
        return fail(words.error);
    const std::vector<std::string> &w = words.items;
    if (w.empty())
        return "";  // a blank line asks for nothing
    const std::string &verb = w[0];
    struct Shape {
        const char *verb;
        size_t words;
        const char *usage;
    };
    static constexpr Shape kShapes[] = {
        {"dump", 2, "dump H"},
        {"click", 3, "click H ID"},
        {"type", 4, "type H ID \"text\""},
        {"select", 4, "select H ID N"},
        {"key", 3, "key H enter|escape"},
        {"press", 3, "press H ID"},
    };
    const Shape *shape = nullptr;
    for (const Shape &s : kShapes)
        if (verb == s.verb)
            shape = &s;
    if (shape == nullptr)
        return fail("unknown command");
    if (w.size() != shape->words)
        return fail(std::string("usage: ") + shape->usage);
    long handle = 0;
    if (!to_int(w[1], 1, 0x7FFFFFFF, handle))
        return fail("bad window handle");
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    if (verb == "dump") {
        std::string why;
        std::string lines = dump(static_cast<uintptr_t>(handle), why);
        return why.empty() ? lines : fail(why);
    }
    if (verb == "key") {
        if (w[2] == "enter")
            return fail_if(input_key(window, InputKey::enter), fail);
        if (w[2] == "escape")
            return fail_if(input_key(window, InputKey::escape), fail);
        return fail("usage: key H enter|escape");
    }
    long id = 0;
    if (!to_int(w[2], -1, 0xFFFF, id))
        return fail("bad control id");
    if (verb == "click")
        return fail_if(input_click(window, static_cast<int>(id)), fail);
    if (verb == "press")
        return fail_if(input_press(window, static_cast<int>(id)), fail);
    if (verb == "type") {
        if (!is_text(w[3]))
            return fail("the text must be in double quotes");
        return fail_if(input_type(window, static_cast<int>(id), w[3].substr(1)), fail);
    }
    long index = 0;
    if (!to_int(w[3], 0, 0x7FFFFFFF, index))
        return fail("bad entry number");
    return fail_if(input_select(window, static_cast<int>(id), static_cast<int>(index)), fail);
}

void read_commands(int fd, ScriptFrontEnd *front_end)
{
    std::string pending;
    bool too_long = false;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // No more commands: a line cut off by the end is not run.
            front_end->commands_ended();
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (c != '\n') {
                if (pending.size() < kMaxLine)
                    pending += c;
                else
                    too_long = true;
                continue;
            }
            if (!pending.empty() && pending.back() == '\r')
                pending.pop_back();
            std::string answer = too_long
                                     ? "error " +
                                           protocol_quote("line longer than " +
                                                          std::to_string(kMaxLine) + " bytes") +
                                           "\n"
                                     : run_command(pending);
            if (!answer.empty())
                front_end->out().write_lines(answer);
            pending.clear();
            too_long = false;
        }
    }
}

}  // namespace

void start_script_front_end(int input_fd, int output_fd)
{
    // Lives as long as the process: events may come from any thread until
    // the very end.
    static ScriptFrontEnd *front_end = new ScriptFrontEnd(output_fd);
    install_front_end(front_end);
    std::thread(read_commands, input_fd, front_end).detach();
}
