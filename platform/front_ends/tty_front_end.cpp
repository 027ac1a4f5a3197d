// platform/front_ends/tty_front_end.cpp: the terminal front end for people: draws
// every visible dialog and message box full-screen with ncurses and reads
// the keys, which tty_keys.cpp turns into a person's input.
//
// One thread owns the terminal: the window layer's callbacks, which come on any
// thread, only wake it. Every terminal call is made under one lock, so the
// end of the process can put the terminal back the way it was.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <curses.h>

#include "platform/front_ends/tty_front_end.h"
#include "platform/front_ends/tty_layout.h"

namespace {

constexpr char kBackTab[] = "\033[Z";
constexpr int kPollMs = 250;     // a resize shows within this time at worst
constexpr int kFrameGapMs = 30;  // a busy progress bar redraws at most this often

enum Pair : short { kDesktop = 1, kWindow, kTitle, kTitleInactive, kButton, kFocus, kField, kBar };

int wake_fds[2] = {-1, -1};
std::atomic<bool> wake_pending{false};
std::atomic<int> stop_signal{0};

void wake()
{
    if (wake_pending.exchange(true))
        return;
    char byte = 1;
    while (::write(wake_fds[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void on_stop_signal(int signal)
{
    stop_signal.store(signal);
    char byte = 2;
    ssize_t ignored = ::write(wake_fds[1], &byte, 1);  // async-signal-safe
    (void)ignored;
}

}  // namespace

namespace tty {

bool TtyFrontEnd::start(const char *program)
{
    program_ = program;
    std::lock_guard<std::mutex> guard(screen_lock_);
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr)
        return false;
    raw();  // Ctrl-C is read as a key, so the terminal is put back first
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Shift-Tab as terminals send it, also where the terminal type does not
    // name it (vt100): it would otherwise read as Escape, which cancels.
    if (key_defined(kBackTab) == 0)
        define_key(kBackTab, KEY_BTAB);
    set_escdelay(25);
    nodelay(stdscr, TRUE);
    colours_ = has_colors() && start_color() == OK;
    if (colours_)
        set_up_colours();
    return true;
}

void TtyFrontEnd::opened(HWND dialog, int)
{
    forget_typing();
    {
        std::lock_guard<std::mutex> guard(outcome_lock_);
        outcome_.box_last = false;
        WindowView view;
        if (view_window(dialog, view))
            tty::note_window(outcome_, view);
    }
    wake();
}

void TtyFrontEnd::closed(HWND window)
{
    forget_typing();
    {
        // A screen that closes after the box (a refused address, then
        // Cancel) ends the run itself: the box was not its end.
        std::lock_guard<std::mutex> guard(outcome_lock_);
        if (window != outcome_.box)
            outcome_.box_last = false;
    }
    wake();
}

void TtyFrontEnd::message_box(HWND box, UINT, const std::string &, const std::string &text)
{
    forget_typing();
    {
        std::lock_guard<std::mutex> guard(outcome_lock_);
        outcome_.box = box;
        outcome_.box_text = text;
        outcome_.box_last = true;
    }
    wake();
}

void TtyFrontEnd::changed() { wake(); }

// The status is the Windows program's: 0 whatever came.
void TtyFrontEnd::exiting(UINT) { write_outcome(tty::Ending::exit); }

// The screen is put back first, so the line stays on the terminal once the
// program has gone. The screens still up are looked at once more: the
// last caption of the upload screen tells how far the image got.
void TtyFrontEnd::write_outcome(tty::Ending ending)
{
    restore_terminal();
    note_screens();
    std::string line;
    {
        std::lock_guard<std::mutex> guard(outcome_lock_);
        line = tty::outcome_line(outcome_, ending);
    }
    std::fprintf(stderr, "%s: %s\n", program_, line.c_str());
    std::fflush(stderr);
}

void TtyFrontEnd::note_screens()
{
    for (HWND w : visible_windows()) {
        WindowView view;
        if (!view_window(w, view))
            continue;
        std::lock_guard<std::mutex> guard(outcome_lock_);
        tty::note_window(outcome_, view);
    }
}

void TtyFrontEnd::forget_typing()
{
    std::lock_guard<std::mutex> guard(typing_lock_);
    typing_ = Typing{};
}

void TtyFrontEnd::restore_terminal()
{
    std::lock_guard<std::mutex> guard(screen_lock_);
    if (ended_)
        return;
    ended_ = true;
    endwin();
}

void TtyFrontEnd::set_up_colours()
{
    use_default_colors();
    init_pair(kDesktop, COLOR_WHITE, COLOR_BLUE);
    init_pair(kWindow, COLOR_BLACK, COLOR_WHITE);
    init_pair(kTitle, COLOR_WHITE, COLOR_BLUE);
    init_pair(kTitleInactive, COLOR_BLACK, COLOR_CYAN);
    init_pair(kButton, COLOR_BLACK, COLOR_WHITE);
    init_pair(kFocus, COLOR_WHITE, COLOR_RED);
    init_pair(kField, COLOR_BLACK, COLOR_CYAN);
    init_pair(kBar, COLOR_WHITE, COLOR_BLUE);
}

// Without colours the looks fall back to attributes every terminal has.
int TtyFrontEnd::attributes(tty::Look look) const
{
    using tty::Look;
    if (colours_) {
        switch (look) {
        case Look::title: return COLOR_PAIR(kTitle) | A_BOLD;
        case Look::title_inactive: return COLOR_PAIR(kTitleInactive);
        case Look::field: return COLOR_PAIR(kField);
        case Look::button: return COLOR_PAIR(kButton);
        case Look::focused: return COLOR_PAIR(kFocus) | A_BOLD;
        case Look::bar: return COLOR_PAIR(kBar);
        case Look::mark: return COLOR_PAIR(kWindow) | A_BOLD;
        case Look::plain: return COLOR_PAIR(kWindow);
        }
    }
    switch (look) {
    case Look::title: return A_REVERSE | A_BOLD;
    case Look::title_inactive: return A_REVERSE;
    case Look::field: return A_UNDERLINE;
    case Look::focused: return A_REVERSE;
    case Look::mark: return A_BOLD;
    default: return A_NORMAL;
    }
}

HWND TtyFrontEnd::active_window() const
{
    std::vector<HWND> windows = visible_windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        WindowView view;
        if (view_window(*it, view) && view.enabled)
            return *it;
    }
    return nullptr;
}

void TtyFrontEnd::draw_frame(const tty::Frame &f, bool active)
{
    int plain = attributes(tty::Look::plain);
    attrset(plain);
    for (int r = 1; r < f.rows; r++)
        mvhline(f.top + r, f.left, ' ', f.cols);
    // Plain characters: the line-drawing set differs between terminals
    // and does not survive a copy of the screen as text.
    mvvline(f.top + 1, f.left, '|', f.rows - 2);
    mvvline(f.top + 1, f.left + f.cols - 1, '|', f.rows - 2);
    mvaddch(f.top + f.rows - 1, f.left, '+');
    mvhline(f.top + f.rows - 1, f.left + 1, '-', f.cols - 2);
    mvaddch(f.top + f.rows - 1, f.left + f.cols - 1, '+');
    for (const tty::Span &s : f.spans) {
        attrset(attributes(s.look));
        mvaddnstr(s.row, s.col, s.text.c_str(), std::max(0, COLS - s.col));
    }
    attrset(plain);
    (void)active;
}

// `forced` draws even what is on the screen already: after keys, which
// may have resized the screen or asked for a clean one (Ctrl-L).
void TtyFrontEnd::draw(bool forced)
{
    if (ended_)
        return;
    std::vector<HWND> windows = visible_windows();
    HWND active = active_window();
    std::vector<std::pair<HWND, tty::Frame>> laid;
    std::string bar;
    // The windows are laid out above the bottom line, which is the key
    // bar's alone: a window too tall is fitted, never drawn over it. Its
    // last cell stays blank, as a terminal with automatic margins cannot
    // be written there without scrolling.
    const int rows = std::max(1, LINES - 1);
    for (HWND w : windows) {
        WindowView view;
        if (!view_window(w, view))
            continue;
        {
            std::lock_guard<std::mutex> guard(outcome_lock_);
            tty::note_window(outcome_, view);
        }
        laid.emplace_back(w, tty::lay_out(view, states_[w], w == active, rows, COLS));
        if (w != active)
            continue;
        const tty::Frame &frame = laid.back().second;
        bool scrolls = view.message_box && !frame.scroll_room.empty();
        for (const ControlView &c : view.controls)
            if (c.focused && frame.scroll_room.count(c.id))
                scrolls = true;
        bar = tty::fit_key_bar(key_bar(view, states_[w], scrolls), COLS - 1);
    }
    std::map<HWND, tty::Frame> frames(laid.begin(), laid.end());
    // States of windows that are gone go with them.
    for (auto it = states_.begin(); it != states_.end();)
        it = frames.count(it->first) ? std::next(it) : states_.erase(it);
    // A bar that moved by less than a cell, or a screen that only sits
    // there, draws what is shown already: the terminal need not hear of it.
    if (!forced && laid == shown_ && bar == shown_bar_)
        return;
    bkgdset(' ' | (colours_ ? COLOR_PAIR(kDesktop) : 0));
    erase();
    // Only the keys that work on the screen that takes them.
    attrset(colours_ ? COLOR_PAIR(kDesktop) : A_NORMAL);
    mvaddnstr(LINES - 1, 0, bar.c_str(), COLS);
    shown_bar_ = bar;
    const tty::Frame *top = nullptr;
    for (const auto &[w, f] : laid) {
        draw_frame(f, w == active);
        if (w == active)
            top = &frames[w];
    }
    shown_ = std::move(laid);
    if (top != nullptr && top->cursor_row >= 0) {
        move(top->cursor_row, top->cursor_col);
        curs_set(top->cursor_visible ? 1 : 0);
    } else {
        move(LINES - 1, 0);
        curs_set(0);
    }
    frames_ = std::move(frames);
    refresh();
}

void TtyFrontEnd::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_draw{};
    bool dirty = true;
    bool keyed = true;  // keys came since the last drawing (the first counts as one)
    for (;;) {
        int wait = kPollMs;
        if (dirty) {
            auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_draw);
            wait = std::max(0, kFrameGapMs - static_cast<int>(since.count()));
        }
        // While a redraw is due anyway, further changes need not wake this
        // thread: wake_pending stays set until the redraw, so the other
        // threads write to the pipe at most once a frame, not once a change.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fds[0], POLLIN, 0}};
        int n = ::poll(fds, dirty ? 1 : 2, wait);
        if (n < 0 && errno != EINTR)
            return;
        if (!dirty && (fds[1].revents & POLLIN)) {
            char drain[64];
            while (::read(wake_fds[0], drain, sizeof drain) > 0) {
            }
            dirty = true;
        }
        if (int signal = stop_signal.load(); signal != 0) {
            write_outcome(signal == SIGHUP   ? tty::Ending::hung_up
                          : signal == SIGINT ? tty::Ending::interrupted
                                             : tty::Ending::terminated);
            std::_Exit(128 + signal);
        }
        std::unique_lock<std::mutex> guard(screen_lock_);
        if (ended_)
            return;
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            guard.unlock();
            restore_terminal();
            std::_Exit(1);  // the terminal has gone; nobody is left to answer
        }
        for (int ch = getch(); ch != ERR; ch = getch()) {
            if (ch == kCtrlC) {
                guard.unlock();
                write_outcome(tty::Ending::interrupted);
                std::_Exit(130);
            }
            if (ch != KEY_RESIZE && ch != kCtrlL)
                key(ch);
            else if (ch == kCtrlL)
                clearok(curscr, TRUE);
            dirty = true;
            keyed = true;
        }
        auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_draw);
        // A quiet screen is still looked at now and then, which also picks
        // up a resize whose signal went to another thread (getch above
        // then reads it as a key).
        if ((dirty && since.count() >= kFrameGapMs) || since.count() >= kPollMs) {
            // Cleared before the drawing reads the windows: a change made
            // meanwhile wakes this thread again for the next frame.
            wake_pending.store(false);
            draw(keyed);
            last_draw = Clock::now();
            dirty = false;
            keyed = false;
        }
    }
}

}  // namespace tty

bool start_tty_front_end(const char *program, std::string &why)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        why = "standard input and output must be a terminal";
        return false;
    }
    if (::pipe(wake_fds) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : wake_fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Lives as long as the process: callbacks may come until the very end.
    static tty::TtyFrontEnd *front_end = new tty::TtyFrontEnd;
    if (!front_end->start(program)) {
        const char *term = std::getenv("TERM");
        why = std::string("the terminal type \"") + (term != nullptr ? term : "") +
              "\" (TERM) is not known to this system";
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SIGINT comes only from another process (Ctrl-C is read as a key):
    // it too must not leave the terminal raw and the device's state untold.
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
    install_front_end(front_end);
    std::thread([] { front_end->run(); }).detach();
    return true;
}
