// platform/front_ends/tty_front_end.h: the terminal front end: its start,
// and its state, shared by its two halves: the terminal, drawing and the
// loop (tty_front_end.cpp) and the keys (tty_keys.cpp).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <curses.h>

#include "platform/front_ends/tty_outcome.h"
#include "platform/front_ends/tty_paint.h"
#include "platform/ui/front_end_interface.h"

namespace tty {

constexpr int kCtrlC = 3, kCtrlL = 12, kCtrlU = 21, kEscape = 27, kDelete = 127;

// What a person is typing into one field. Typing replaces a field's whole
// text, so the front end keeps the text it has sent: keys typed faster
// than the owning thread pumps then still add up.
struct Typing {
    HWND dialog = nullptr;
    int id = 0;
    std::string text;
};

// The key bar's items on one line of `width` cells: the gaps narrow
// before anything is cut.
std::string fit_key_bar(const std::vector<std::string> &items, int width);

class TtyFrontEnd : public FrontEnd {
public:
    // Takes the terminal; false when curses cannot (an unknown TERM).
    // `program` begins the lines written on standard error.
    bool start(const char *program);

    void opened(HWND, int) override;
    void closed(HWND) override;
    void message_box(HWND, UINT, const std::string &, const std::string &) override;
    void changed() override;
    void exiting(UINT) override;

    // The terminal's thread: keys, and drawing when something changed.
    void run();

private:
    // The key bar for the window that takes the keys: only the keys that
    // do something there, each with what it does ("Enter: Continue").
    // `scrolls` tells whether the focused text (a box's text) can scroll.
    static std::vector<std::string> key_bar(const WindowView &view, const tty::ViewState &state,
                                            bool scrolls);

    // The outcome line once the screen is put back, as the program ends.
    void write_outcome(tty::Ending ending);
    // Takes what every visible screen shows now into the outcome.
    void note_screens();
    void set_up_colours();
    void forget_typing();
    void restore_terminal();
    int attributes(tty::Look look) const;
    void draw(bool forced);
    void draw_frame(const tty::Frame &frame, bool active);
    void key(int ch);
    void dialog_key(HWND window, const WindowView &view, int ch);
    void box_key(HWND window, const WindowView &view, int ch);
    void scroll_box(HWND window, const WindowView &view, int ch);
    bool list_key(HWND window, const ControlView &list, int ch);
    void type_key(HWND window, const ControlView &field, int ch);
    void scroll_text(HWND window, int id, int by);
    HWND active_window() const;
    void move_focus(HWND window, const ControlView *from, InputKey key);
    void settle_focus();
    void refuse() { beep(); }

    const char *program_ = "nuv-upgrade";
    std::mutex outcome_lock_;
    Outcome outcome_;
    SCREEN *screen_ = nullptr;
    std::mutex screen_lock_;  // every curses call
    bool ended_ = false;
    bool colours_ = false;
    std::map<HWND, tty::ViewState> states_;
    std::map<HWND, tty::Frame> frames_;  // as last drawn
    // What the screen shows now, bottom window first: a redraw that would
    // draw the same is left out.
    std::vector<std::pair<HWND, tty::Frame>> shown_;
    std::string shown_bar_;
    std::mutex typing_lock_;
    Typing typing_;
    // A focus move posted and not yet seen: keys typed right after it must
    // reach the control that gets the focus, not the one that had it.
    HWND moving_window_ = nullptr;
    int moving_from_ = 0;
};

}  // namespace tty

// The full-screen terminal front end on standard input and output, for
// people. False, with the reason in `why`, when it cannot start (not a
// terminal, an unknown terminal type); nothing is installed then. Once the
// screen is put back at the end, it writes the outcome on standard error,
// one line that begins with `program`.
bool start_tty_front_end(const char *program, std::string &why);
