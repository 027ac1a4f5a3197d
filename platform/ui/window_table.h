// platform/ui/window_table.h: every window of the native layer, in one table
// under one lock, and the record each window has there.
//
// A handle is a number that is never reused, so a stale handle is refused,
// not followed. Window and dialog procedures always run without the lock
// held, on the thread that sent or dispatched the message; the functions
// here that take or give a Window need the lock held by their caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/message_queue.h"
#include "platform/win32.h"

class FrontEnd;

namespace windows {

// The screen, and the dialog font's base units (8-point "MS Sans Serif" at
// 96 dots per inch): a dialog unit is a quarter of the average character
// width and an eighth of its height.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
constexpr int kFrame = 3;     // dialog frame, each side
constexpr int kCaption = 19;  // caption bar

constexpr int units_to_x(int units) { return units * kBaseUnitX / 4; }
constexpr int units_to_y(int units) { return units * kBaseUnitY / 8; }

enum class Kind { dialog, message_box, control };

// The built-in control classes (platform/ui/controls.h); `other` for a class
// the layer does not know, which keeps its text and nothing else.
enum class ControlType { none, button, static_text, edit, combo, progress, ip_address, other };

// What only a dialog has.
struct DialogState {
    int template_id = 0;
    DLGPROC proc = nullptr;
    bool modal = false;
    bool ended = false;
    bool announced = false;  // opened has been reported, closed not yet
    INT_PTR result = 0;
};

// What only a message box has.
struct BoxState {
    UINT style = 0;
    std::vector<int> buttons;  // ids, left to right
};

// What only a control has; the class's own part is used by that class.
struct ControlState {
    ControlType type = ControlType::none;
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    size_t select_from = 0, select_to = 0;    // edit and address controls
    std::vector<std::string> items;           // combo boxes
    int selection = -1;
    int range_low = 0, range_high = 100, position = 0;  // progress bars
    // A progress bar's range and position when its range was last replaced,
    // before the new range held the position in: how far it got.
    int before_low = 0, before_high = 0, before_position = 0;
};

struct Window {
    uintptr_t handle = 0;
    Kind kind = Kind::dialog;
    DWORD owner_thread = 0;
    std::shared_ptr<Queue> queue;
    uintptr_t parent = 0;  // a control's dialog; a top-level window's owner (0: none)
    std::vector<uintptr_t> children;
    std::string window_class;
    std::string text;  // caption of a top-level window, text of a control
    // A dialog's caption before its latest change: a screen that counts in
    // its caption and then turns to the next stage still tells where the
    // count ended, however fast the change came.
    std::string previous_text;
    DWORD style = 0;
    bool visible = false;
    bool enabled = true;
    RECT rect{};          // top-level windows, screen pixels
    uintptr_t focus = 0;  // top-level windows: the focused control

    DialogState dialog;
    BoxState box;
    ControlState control;
};

struct Core {
    std::mutex lock;
    std::map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<uintptr_t> z_order;  // visible top-level windows, bottom first
    uintptr_t next_handle = 1;
    std::set<std::string> classes;  // registered window classes, in lower case
    FrontEnd *front_end = nullptr;
};

Core &core();

inline uintptr_t number(HWND window) { return reinterpret_cast<uintptr_t>(window); }
inline HWND handle_of(uintptr_t n) { return reinterpret_cast<HWND>(n); }

// ---- with core().lock held ----------------------------------------------

Window *find(uintptr_t n);
Window *find(HWND window);
Window *top_level_of(Window *w);
Window *child_by_id(Window *dialog, int id);
bool is_same_or_child(uintptr_t window, uintptr_t of);

// The Z order of visible top-level windows: to the top, or out of it.
void raise_window(uintptr_t n);
void unlist_window(uintptr_t n);

// A handle that was never given before.
uintptr_t new_handle();
// A new top-level window of the calling thread.
Window *new_top_level(Kind kind, HWND owner, const std::string &caption);
// Takes a top-level window and its controls out of the table, with what
// is queued for them.
void remove_window(Window *w);

// Where a control of `dialog` is on the screen, in pixels.
RECT control_rect(const Window *dialog, const Window *c);

// ---- without the lock: telling the front end ----------------------------

FrontEnd *front_end();
void report_opened(uintptr_t n, int template_id);
void report_closed(uintptr_t n);
void report_changed();

}  // namespace windows
