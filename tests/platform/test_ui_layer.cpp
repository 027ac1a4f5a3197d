// tests/platform/test_ui_layer.cpp: dialogs, controls, message queues and
// message boxes of the native layer, in process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/screen_window.h"
#include "core/upgrade_context.h"
#include "platform/ui/front_end_interface.h"
#include "platform/ui/user32.h"
#include "ui_test_ids.h"

// The const object is given external linkage by its extern so another translation unit can link to
// it; at namespace scope a const would otherwise be internal. Every test here runs with the value
// 1.
extern const int32_t build_initial_target_mode = 1;

namespace {

using namespace std::chrono_literals;

// A fixed instance handle passed to every DialogBoxParamA, CreateDialogParamA and RegisterClassA
// call below, so each dialog template is looked up under the same instance.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

// Records what the core reports, and lets a test wait for it.
class Recorder : public FrontEnd {
public:
    // Each report is recorded and announced under the lock, so a waiter woken by changed_ always
    // finds the new entry when its predicate runs.
    void opened(HWND dialog, int template_id) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        opened_.push_back({dialog, template_id});
        changed_.notify_all();
    }
    // Closed windows are kept rather than erased, so wait_closed can be asked about the same
    // handle more than once and still succeed.
    void closed(HWND window) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_.push_back(window);
        changed_.notify_all();
    }
    void message_box(HWND box, UINT style, const std::string &caption,
                     const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.push_back({box, style, caption, text});
        changed_.notify_all();
    }
    // There is no notify here, since nothing waits for ranges: take_ranges only collects what has
    // arrived so far.
    void range_set(HWND dialog, int control_id, const BarState &before,
                   const BarState &now) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ranges_.push_back({dialog, control_id, before, now});
    }
    // The exit code is ignored; no test here checks it.
    void exiting(UINT) override {}

    struct Range {
        HWND dialog;
        int control_id;
        BarState before, now;
    };
    // The new ranges reported so far, taken.
    std::vector<Range> take_ranges()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Range> out;
        out.swap(ranges_);
        return out;
    }

    // The next dialog of this template to open (each is taken once).
    HWND wait_opened(int template_id)
    {
        // The predicate runs once before any waiting, so a dialog opened before this call is still
        // found. Erasing the match means a second wait for the same template needs a second
        // dialog. After 5 seconds without a match, found stays nullptr.
        std::unique_lock<std::mutex> guard(lock_);
        HWND found = nullptr;
        changed_.wait_for(guard, 5s, [&] {
            for (auto it = opened_.begin(); it != opened_.end(); ++it)
                if (it->second == template_id) {
                    found = it->first;
                    opened_.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }

    struct Box {
        HWND handle;
        UINT style;
        std::string caption, text;
    };

    // Boxes are taken in the order they were shown. On a 5-second timeout the function returns
    // false and leaves out untouched.
    bool wait_box(Box &out)
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, 5s, [&] { return !boxes_.empty(); }))
            return false;
        out = boxes_.front();
        boxes_.erase(boxes_.begin());
        return true;
    }

    // This only looks for the handle among the closed windows and does not remove it. It returns
    // false if the window has not closed within 5 seconds.
    bool wait_closed(HWND window)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 5s, [&] {
            for (HWND w : closed_)
                if (w == window)
                    return true;
            return false;
        });
    }

private:
    // A single mutex guards all four lists below, and changed_ is signalled by every report except
    // range_set.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<HWND, int>> opened_;
    std::vector<HWND> closed_;
    std::vector<Box> boxes_;
    std::vector<Range> ranges_;
};

// The lambda runs once, thread-safely, on the first call, so the front end is installed before any
// test creates a window. The recorder is never deleted, so a thread that reports late still finds
// it alive.
Recorder &recorder()
{
    static Recorder *r = [] {
        auto *made = new Recorder;
        install_front_end(made);
        return made;
    }();
    return *r;
}

class Windows : public ::testing::Test {
protected:
    // Calling recorder() here installs the front end before the body of whichever test runs first.
    void SetUp() override { recorder(); }
};

// A flag one thread raises and another waits for.
class Latch {
public:
    void raise()
    {
        std::lock_guard<std::mutex> guard(lock_);
        up_ = true;
        changed_.notify_all();
    }
    // The wait returns false if the flag is not raised within 5 seconds. up_ is never lowered, so
    // a Latch serves only once.
    bool wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 5s, [&] { return up_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool up_ = false;
};

// What a dialog procedure saw; the procedures below are plain functions,
// as the system's are, so they reach their test through this.
struct Seen {
    // These fields are atomic because the dialog procedures write them on dialog threads while the
    // test thread reads them.
    std::atomic<int> commands{0};
    std::atomic<int> first_command{0};
    std::atomic<int> changes{0};
    std::atomic<DWORD> thread{0};
    std::atomic<int> focus_id{0};  // control to focus in WM_INITDIALOG (0: let the system)
};
// There is one global, because a dialog procedure cannot carry a pointer to its test; tests clear
// it with reset_seen before each use.
Seen seen;

void reset_seen()
{
    seen.commands = 0;
    seen.first_command = 0;
    seen.changes = 0;
    seen.thread = 0;
    seen.focus_id = 0;
}

// A message that keeps the dialog's thread busy until the test lets it go.
constexpr UINT kBusy = WM_APP + 7;
// This points at a latch owned by the running test while a kBusy message may be handled, and is
// null otherwise.
Latch *busy_until = nullptr;

// Ends a modal dialog with the id of the first command it is given.
INT_PTR CALLBACK ending_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    // kBusy holds the dialog's thread inside its own procedure, so input sent meanwhile piles up
    // in the queue and is taken only after the latch is raised.
    if (message == kBusy) {
        if (busy_until != nullptr)
            busy_until->wait();
        return TRUE;
    }
    // Returning FALSE after SetFocus stops the dialog manager from choosing the focus itself.
    // Returning TRUE lets it focus the first tab stop.
    if (message == WM_INITDIALOG) {
        if (seen.focus_id != 0) {
            SetFocus(GetDlgItem(dialog, seen.focus_id));
            return FALSE;
        }
        return TRUE;
    }
    if (message == WM_COMMAND) {
        WORD code = HIWORD(wparam);
        // Edit-change and selection-change notifications are counted apart and do not end the
        // dialog, so typing or selecting never closes it.
        if (code == EN_CHANGE || code == CBN_SELCHANGE) {
            seen.changes++;
            return FALSE;
        }
        // The post-increment counts every command, but only the first one records its id and
        // thread.
        if (seen.commands++ == 0) {
            seen.first_command = LOWORD(wparam);
            seen.thread = GetCurrentThreadId();
        }
        // Adding 40 lets a test tell the value returned through EndDialog apart from the bare
        // command id and from ModalRun's -100 start value. For example, a click on IDC_APPLY
        // returns 40 + IDC_APPLY.
        EndDialog(dialog, 40 + LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

// Counts commands of a modeless dialog without ending anything.
INT_PTR CALLBACK counting_proc(HWND, UINT message, WPARAM wparam, LPARAM)
{
    // This mirrors ending_proc without EndDialog, so a modeless dialog stays open and every
    // command is counted.
    if (message == WM_COMMAND) {
        if (HIWORD(wparam) == EN_CHANGE || HIWORD(wparam) == CBN_SELCHANGE) {
            seen.changes++;
            return FALSE;
        }
        if (seen.commands++ == 0) {
            seen.first_command = LOWORD(wparam);
            seen.thread = GetCurrentThreadId();
        }
        return TRUE;
    }
    // It returns TRUE only for WM_INITDIALOG, which leaves the initial focus to the system; every
    // other message is reported as unhandled.
    return message == WM_INITDIALOG;
}

// Runs a modal dialog on a thread of its own.
struct ModalRun {
    std::thread thread;
    // -100 stands for "DialogBoxParamA has not returned yet", and no EndDialog value here can
    // equal it.
    std::atomic<INT_PTR> result{-100};
    std::atomic<DWORD> caller{0};

    // The thread starts at once and records its own id, so a test can check that the dialog
    // procedure ran on the thread that called DialogBoxParamA.
    explicit ModalRun(int template_id)
    {
        thread = std::thread([this, template_id] {
            caller = GetCurrentThreadId();
            result =
                DialogBoxParamA(kInstance, MAKEINTRESOURCEA(template_id), nullptr, ending_proc, 0);
        });
    }
    // A std::thread that is destroyed while still joinable terminates the program, so the
    // destructor joins when a test ends without joining.
    ~ModalRun()
    {
        if (thread.joinable())
            thread.join();
    }
};

// This removes and dispatches only the messages for this window and its controls, and returns as
// soon as none are left; it never blocks. It does not call IsDialogMessage, so dialog-manager keys
// are not interpreted.
void pump(HWND window)
{
    MSG m;
    while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

// The returned pointer points into view.controls, is valid only while view lives, and is nullptr
// when no control has this id.
const ControlView *control_in(const WindowView &view, int id)
{
    for (const ControlView &c : view.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The click comes from the test thread, yet the command must be handled on run.caller's thread,
// the one blocked in DialogBoxParamA.
TEST_F(Windows, ModalLoopRunsOnTheCallingThreadAndReturnsTheEndDialogValue)
{
    reset_seen();
    ModalRun run(IDD_FORM);
    HWND dialog = recorder().wait_opened(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(input_click(dialog, IDC_APPLY), "");
    run.thread.join();
    EXPECT_EQ(run.result, 40 + IDC_APPLY);
    EXPECT_EQ(seen.first_command, IDC_APPLY);
    EXPECT_EQ(seen.thread.load(), run.caller.load());
    EXPECT_NE(seen.thread.load(), GetCurrentThreadId());
    EXPECT_TRUE(recorder().wait_closed(dialog));
    EXPECT_FALSE(IsWindow(dialog));
}

// input_click only queues the click. The owner thread pumps only after go is raised, so for the
// first 100 ms no command may arrive.
TEST_F(Windows, ModelessClickWaitsUntilTheOwnerThreadPumps)
{
    reset_seen();
    Latch created, go, done;
    std::atomic<HWND> dialog{nullptr};
    std::atomic<DWORD> owner{0};
    std::thread owner_thread([&] {
        owner = GetCurrentThreadId();
        HWND d = CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                    counting_proc, 0);
        ShowWindow(d, SW_SHOWNORMAL);
        dialog = d;
        created.raise();
        go.wait();
        // The pumping stops at the first command, or after about 2000 rounds of 1 ms, so the
        // thread cannot hang when a click is lost.
        for (int i = 0; i < 2000 && seen.commands == 0; i++) {
            pump(d);
            Sleep(1);
        }
        DestroyWindow(d);
        done.raise();
    });
    ASSERT_TRUE(created.wait());
    EXPECT_EQ(input_click(dialog, IDCANCEL), "");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seen.commands, 0) << "the click ran before the owner pumped";
    go.raise();
    ASSERT_TRUE(done.wait());
    owner_thread.join();
    EXPECT_EQ(seen.commands, 1);
    EXPECT_EQ(seen.first_command, IDCANCEL);
    EXPECT_EQ(seen.thread.load(), owner.load());
}

TEST_F(Windows, PeekMessageWithAWindowTakesThatWindowsAndItsControlsMessagesOnly)
{
    reset_seen();
    HWND first =
        CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, counting_proc, 0);
    HWND second =
        CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_SECOND), nullptr, counting_proc, 0);
    ShowWindow(first, SW_SHOWNORMAL);
    ShowWindow(second, SW_SHOWNORMAL);
    ASSERT_EQ(input_click(first, IDCANCEL), "");
    ASSERT_EQ(input_click(second, IDOK), "");
    // A message posted to the dialog itself, as opposed to the click messages, which are addressed
    // to the buttons.
    ASSERT_TRUE(PostMessageA(first, WM_NULL, 0, 0));

    MSG m;
    // A window filter also takes messages addressed to the window's child controls; second's click
    // is the only one that matches, and it is addressed to its IDOK button.
    ASSERT_TRUE(PeekMessageA(&m, second, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, GetDlgItem(second, IDOK));  // addressed to the control
    EXPECT_FALSE(PeekMessageA(&m, second, 0, 0, PM_REMOVE));

    // Another thread cannot take this thread's messages, even by window.
    std::thread other([&] {
        MSG n;
        EXPECT_FALSE(PeekMessageA(&n, first, 0, 0, PM_REMOVE));
    });
    other.join();

    // PM_NOREMOVE leaves the message in place, so the PM_REMOVE call that follows returns the same
    // click.
    ASSERT_TRUE(PeekMessageA(&m, first, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, GetDlgItem(first, IDCANCEL));
    ASSERT_TRUE(PeekMessageA(&m, first, 0, 0, PM_REMOVE));
    // Dispatching to the button makes it report WM_COMMAND to counting_proc, which records
    // IDCANCEL.
    DispatchMessageA(&m);
    EXPECT_EQ(seen.first_command, IDCANCEL);
    ASSERT_TRUE(PeekMessageA(&m, first, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, first);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_NULL));
    // With no filter at all the queue is empty, so all three posted messages have been taken.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST_F(Windows, CenterWindowPutsTheWindowInTheMiddleRoundingTowardNegativeInfinity)
{
    // The expected positions imply a 1024 by 768 screen. For the first case, (1024 - 300) >> 1 =
    // 362 and (768 - 200) >> 1 = 284.
    struct Case {
        int width, height, left, top;
    };
    const Case cases[] = {
        {300, 200, 362, 284},
        {1025, 100, -1, 334},  // wider than the screen: (1024 - 1025) >> 1
        {1027, 771, -2, -2},   // -3 >> 1 is -2, where division would give -1
        {1024, 768, 0, 0},
    };
    HWND dialog =
        CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_SECOND), nullptr, counting_proc, 0);
    ASSERT_NE(dialog, nullptr);
    for (const Case &c : cases) {
        // The window is first moved to 5,7 at the case's size, so the result cannot come from
        // where the window already was.
        ASSERT_TRUE(SetWindowPos(dialog, HWND_TOP, 5, 7, c.width, c.height, 0));
        center_window(dialog);
        RECT r;
        ASSERT_TRUE(GetWindowRect(dialog, &r));
        EXPECT_EQ(r.left, c.left) << c.width << "x" << c.height;
        EXPECT_EQ(r.top, c.top) << c.width << "x" << c.height;
        EXPECT_EQ(r.right - r.left, c.width) << "the size must not change";
        EXPECT_EQ(r.bottom - r.top, c.height);
    }
    DestroyWindow(dialog);

    // A window whose rectangle cannot be read is not moved at all.
    long before = set_window_pos_count();
    center_window(dialog);
    center_window(nullptr);
    EXPECT_EQ(set_window_pos_count(), before);
}

TEST_F(Windows, DialogManagerKeysInAModalDialog)
{
    struct Case {
        int template_id;
        int focus;  // control focused in WM_INITDIALOG; 0 lets the system pick
        InputKey key;
        int command;
    };
    // Enter presses the focused push button if there is one, and otherwise the default button, or
    // IDOK when the template has no default button. Escape gives IDCANCEL.
    const Case cases[] = {
        {IDD_FORM, IDC_NAME, InputKey::enter, IDOK},        // the default button
        {IDD_FORM, IDC_APPLY, InputKey::enter, IDC_APPLY},  // a focused push button wins
        {IDD_FORM, IDC_NAME, InputKey::escape, IDCANCEL},
        {IDD_NO_DEFAULT, IDC_NAME, InputKey::enter, IDOK},  // no default button: IDOK
        {IDD_NO_DEFAULT, IDCANCEL, InputKey::enter, IDCANCEL},
    };
    for (const Case &c : cases) {
        reset_seen();
        seen.focus_id = c.focus;
        ModalRun run(c.template_id);
        HWND dialog = recorder().wait_opened(c.template_id);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(input_key(dialog, c.key), "");
        run.thread.join();
        EXPECT_EQ(seen.first_command, c.command)
            << "template " << c.template_id << " focus " << c.focus;
        EXPECT_EQ(run.result, 40 + c.command);
    }
}

TEST_F(Windows, AKeyGoesToTheControlFocusedWhenTheDialogTakesIt)
{
    // Tab and Space pressed while the dialog's thread is busy: the Tab,
    // taken first, moves the focus from Apply to OK, so the Space presses
    // OK, as on Windows, not the button focused when it was pressed.
    reset_seen();
    seen.focus_id = IDC_APPLY;
    ModalRun run(IDD_FORM);
    HWND dialog = recorder().wait_opened(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    Latch let_go;
    busy_until = &let_go;
    // Posting kBusy first keeps the dialog thread blocked while both keys queue up behind it. The
    // Tab is therefore handled before the Space, and the Space goes to the button the Tab focused.
    ASSERT_TRUE(PostMessageA(dialog, kBusy, 0, 0));
    ASSERT_EQ(input_key(dialog, InputKey::tab), "");
    ASSERT_EQ(input_key(dialog, InputKey::space), "");
    let_go.raise();
    run.thread.join();
    // busy_until is cleared after the join, since let_go is about to go out of scope.
    busy_until = nullptr;
    EXPECT_EQ(seen.first_command, IDOK);
    EXPECT_EQ(run.result, 40 + IDOK);
}

// pump dispatches without the dialog manager, so Enter and Escape produce no command. Space is
// handled by the button control itself.
TEST_F(Windows, KeysMeanNothingToAModelessDialogPumpedWithoutTheDialogManager)
{
    reset_seen();
    HWND dialog =
        CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, counting_proc, 0);
    ShowWindow(dialog, SW_SHOWNORMAL);
    ASSERT_EQ(input_key(dialog, InputKey::enter), "");
    ASSERT_EQ(input_key(dialog, InputKey::escape), "");
    pump(dialog);
    EXPECT_EQ(seen.commands, 0);
    // Space on the focused button still presses it: that is the button's own doing.
    ASSERT_EQ(input_key(dialog, InputKey::space), "");
    pump(dialog);
    EXPECT_EQ(seen.first_command, IDCANCEL);
    DestroyWindow(dialog);
}

TEST_F(Windows, InitDialogFocusAndTabOrder)
{
    reset_seen();
    ModalRun run(IDD_FORM);
    HWND dialog = recorder().wait_opened(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    WindowView view;
    ASSERT_TRUE(view_window(dialog, view));
    // TRUE from WM_INITDIALOG: the first tab stop (the note is not one).
    ASSERT_NE(control_in(view, IDC_NAME), nullptr);
    EXPECT_TRUE(control_in(view, IDC_NAME)->focused);
    EXPECT_FALSE(control_in(view, IDC_NOTE)->focused);

    // Starting from IDC_NAME, each Tab moves to the next tab stop in template order, skipping the
    // note, the bar and the static text, and wraps back to IDC_NAME.
    const int order[] = {IDC_SECRET, IDC_ADDRESS, IDC_CHOICE, IDC_APPLY, IDOK, IDCANCEL, IDC_NAME};
    for (int expected : order) {
        ASSERT_EQ(input_key(dialog, InputKey::tab), "");
        bool focused = false;
        // input_key only queues the key, so the test polls for up to about 500 ms until the dialog
        // thread has moved the focus.
        for (int i = 0; i < 500 && !focused; i++) {
            std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(view_window(dialog, view));
            focused = control_in(view, expected)->focused;
        }
        EXPECT_TRUE(focused) << "tab did not reach " << expected;
    }
    // After the wrap the focus is on IDC_NAME, so Shift+Tab moves it back to IDCANCEL, and Enter
    // then presses Cancel.
    ASSERT_EQ(input_key(dialog, InputKey::shift_tab), "");
    ASSERT_EQ(input_key(dialog, InputKey::enter), "");  // focus on Cancel: Cancel
    run.thread.join();
    EXPECT_EQ(seen.first_command, IDCANCEL);
}

TEST_F(Windows, ControlsBehaveAsTheirWin32Classes)
{
    reset_seen();
    HWND d = CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_FORM), nullptr, counting_proc, 0);
    ASSERT_NE(d, nullptr);
    ShowWindow(d, SW_SHOWNORMAL);

    // The list keeps the order entries were added in, and an index out of
    // range removes the selection.
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("zeta")),
              0);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>("alpha")),
              1);
    // A new list has no selection.
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_SETCURSEL, 1, 0), 1);
    // Selecting index 5 in a two-entry list returns CB_ERR and also clears the existing selection,
    // as the next check shows.
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_GETCURSEL, 0, 0), CB_ERR);

    // The bar keeps its position within its range, of 16 or 32 bits; each
    // new range, and only that, is reported with what the bar showed before.
    recorder().take_ranges();
    SendDlgItemMessageA(d, IDC_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 2));
    // SETPOS returns the previous position (0) and clamps 3 to the range's top, so the position
    // becomes 2.
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_SETPOS, 3, 0), 0);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_GETPOS, 0, 0), 2);
    SendDlgItemMessageA(d, IDC_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_SETPOS, 999, 0), 2);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_GETPOS, 0, 0), 999);
    // SETRANGE32 returns the old range packed as MAKELONG(low, high), here 0 and 1000.
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_SETRANGE32, 10, 70000),
              static_cast<LRESULT>(MAKELONG(0, 1000)));
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_SETPOS, 70001, 0), 999);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_GETPOS, 0, 0), 70000);
    // Shrinking the range to 0..937 pulls the position of 70000 down to 937 without any SETPOS.
    SendDlgItemMessageA(d, IDC_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 937));
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_BAR, PBM_GETPOS, 0, 0), 937);
    struct Expected {
        BarState before, now;
    };
    // Each before is what the bar held just before its range changed: first the default 0..100 at
    // position 0, then each earlier range with the position SETPOS left in it.
    const Expected expected[] = {{{0, 100, 0}, {0, 2, 0}},
                                 {{0, 2, 2}, {0, 1000, 2}},
                                 {{0, 1000, 999}, {10, 70000, 999}},
                                 {{10, 70000, 70000}, {0, 937, 937}}};
    std::vector<Recorder::Range> ranges = recorder().take_ranges();
    ASSERT_EQ(ranges.size(), std::size(expected));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ranges[i].dialog, d);
        EXPECT_EQ(ranges[i].control_id, IDC_BAR);
        const BarState &b = ranges[i].before, &n = ranges[i].now;
        const Expected &e = expected[i];
        EXPECT_EQ((std::vector<int>{b.low, b.high, b.position, n.low, n.high, n.position}),
                  (std::vector<int>{e.before.low, e.before.high, e.before.position, e.now.low,
                                    e.now.high, e.now.position}));
    }

    // A text read into a small buffer is cut to its capacity less one.
    ASSERT_TRUE(SetDlgItemTextA(d, IDC_NAME, "abcdef"));
    char small[4] = "xyz";
    // A 4-byte buffer holds 3 characters and the terminator, so "abcdef" comes back as "abc" with
    // a count of 3.
    EXPECT_EQ(GetDlgItemTextA(d, IDC_NAME, small, sizeof small), 3u);
    EXPECT_STREQ(small, "abc");
    char none[8] = "junk";
    // An unknown control id returns 0 and still writes an empty string over the buffer.
    EXPECT_EQ(GetDlgItemTextA(d, 9999, none, sizeof none), 0u);
    EXPECT_STREQ(none, "");

    // Typing replaces the whole text once the owner pumps, and tells the dialog.
    ASSERT_EQ(input_type(d, IDC_NAME, "hello"), "");
    char text[64];
    GetDlgItemTextA(d, IDC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "abcdef") << "typed before the owner pumped";
    pump(d);
    GetDlgItemTextA(d, IDC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "hello");
    // Five EN_CHANGE notifications arrive for the five characters of "hello".
    EXPECT_EQ(seen.changes, 5);
    ASSERT_EQ(input_type(d, IDC_NAME, ""), "");
    pump(d);
    GetDlgItemTextA(d, IDC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "");

    // The address control accepts stars as well as digits and dots, so this text is taken as
    // typed.
    ASSERT_EQ(input_type(d, IDC_ADDRESS, "10*1.0*13"), "");
    pump(d);
    GetDlgItemTextA(d, IDC_ADDRESS, text, sizeof text);
    EXPECT_STREQ(text, "10*1.0*13");

    ASSERT_EQ(input_select(d, IDC_CHOICE, 0), "");
    pump(d);
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_GETCURSEL, 0, 0), 0);

    // Input a person could not give is refused and changes nothing.
    struct Refusal {
        int id;
        const char *text;
    };
    const Refusal refusals[] = {
        {IDC_ADDRESS, "10.1.x.1"},  // the address control takes digits, dots and stars
        {IDC_NOTE, "x"},            // read-only
        {IDC_APPLY, "x"},           // a button takes no typing
        {IDC_NAME, "a\nb"},         // one line only
        {4242, "x"},                // no such control
    };
    for (const Refusal &r : refusals)
        EXPECT_NE(input_type(d, r.id, r.text), "") << r.id << " took \"" << r.text << "\"";
    // Index 2 is past the two entries, and clicking an edit control is refused. The pump
    // afterwards shows that none of the refused input changed the address or the selection.
    EXPECT_NE(input_select(d, IDC_CHOICE, 2), "");
    EXPECT_NE(input_click(d, IDC_NAME), "");
    pump(d);
    GetDlgItemTextA(d, IDC_ADDRESS, text, sizeof text);
    EXPECT_STREQ(text, "10*1.0*13");
    EXPECT_EQ(SendDlgItemMessageA(d, IDC_CHOICE, CB_GETCURSEL, 0, 0), 0);
    DestroyWindow(d);
    EXPECT_NE(input_click(d, IDCANCEL), "") << "a destroyed dialog took a click";
}

TEST_F(Windows, TaskModalMessageBoxDisablesTheThreadsWindowsUntilPressed)
{
    reset_seen();
    Latch shown;
    std::atomic<HWND> dialog{nullptr};
    std::atomic<int> pressed{0};
    std::thread owner([&] {
        HWND d =
            CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_SECOND), nullptr, counting_proc, 0);
        ShowWindow(d, SW_SHOWNORMAL);
        dialog = d;
        shown.raise();
        // MessageBoxA blocks the owner thread until a button is pressed, and MB_TASKMODAL disables
        // that thread's windows meanwhile, so clicks on the dialog must be refused.
        pressed = MessageBoxA(nullptr, "Text", "Caption", MB_OKCANCEL | MB_TASKMODAL);
        pump(d);
        DestroyWindow(d);
    });
    ASSERT_TRUE(shown.wait());
    Recorder::Box box;
    ASSERT_TRUE(recorder().wait_box(box));
    EXPECT_EQ(box.caption, "Caption");
    EXPECT_EQ(box.text, "Text");
    EXPECT_EQ(box.style, static_cast<UINT>(MB_OKCANCEL | MB_TASKMODAL));
    EXPECT_NE(input_click(dialog, IDOK), "") << "a disabled window took a click";
    EXPECT_NE(input_press(box.handle, IDYES), "") << "the box has no Yes button";
    EXPECT_NE(input_press(dialog, IDOK), "") << "a dialog is not a message box";
    EXPECT_EQ(input_press(box.handle, IDCANCEL), "");
    owner.join();
    EXPECT_EQ(pressed, IDCANCEL);
    EXPECT_TRUE(recorder().wait_closed(box.handle));
    // The refused click never reached counting_proc.
    EXPECT_EQ(seen.commands, 0);
}

// A null caption gives the box the caption "Error".
TEST_F(Windows, MessageBoxWithoutCaptionSaysError)
{
    std::atomic<int> pressed{0};
    std::thread owner([&] { pressed = MessageBoxA(nullptr, "Body", nullptr, MB_OK); });
    Recorder::Box box;
    ASSERT_TRUE(recorder().wait_box(box));
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(input_key(box.handle, InputKey::escape), "");  // an OK-only box takes Escape as OK
    owner.join();
    EXPECT_EQ(pressed, IDOK);
}

// A Yes/No box (the address screen's question): the default caption, two
// buttons answering IDYES and IDNO, no OK, and Escape does nothing, as on
// Windows, where a box without Cancel cannot be escaped.
TEST_F(Windows, YesNoBoxAnswersYesOrNoAndCannotBeEscaped)
{
    // Each pass opens a new box on a new thread and answers it with one of the two buttons.
    for (int answer : {IDYES, IDNO}) {
        std::atomic<int> pressed{0};
        std::thread owner([&] { pressed = MessageBoxA(nullptr, "Use it?", nullptr, MB_YESNO); });
        Recorder::Box box;
        ASSERT_TRUE(recorder().wait_box(box));
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.style, static_cast<UINT>(MB_YESNO));
        EXPECT_NE(input_press(box.handle, IDOK), "") << "a Yes/No box has no OK";
        EXPECT_EQ(input_key(box.handle, InputKey::escape), "");
        // The pause gives the owner thread time to handle the Escape, so that a box wrongly closed
        // by it would already show in pressed.
        Sleep(100);
        EXPECT_EQ(pressed, 0) << "Escape closed the box";
        EXPECT_EQ(input_press(box.handle, answer), "");
        owner.join();
        EXPECT_EQ(pressed, answer);
        EXPECT_TRUE(recorder().wait_closed(box.handle));
    }
}

TEST_F(Windows, ShowFailureIsATaskModalOkBoxWithTheDefaultCaption)
{
    std::atomic<int> result{0};
    std::thread owner([&] { result = show_failure("Upgrade Failed: Test"); });
    Recorder::Box box;
    ASSERT_TRUE(recorder().wait_box(box));
    EXPECT_EQ(box.caption, "NUV Firwmare Upgrade Error");
    EXPECT_EQ(box.text, "Upgrade Failed: Test");
    EXPECT_EQ(box.style, static_cast<UINT>(MB_OK | MB_TASKMODAL));  // one OK button, no icon
    WindowView view;
    ASSERT_TRUE(view_window(box.handle, view));
    int buttons = 0;
    // Each control whose class is "Button" adds one, since the bool converts to 0 or 1; the box
    // must have exactly one button.
    for (const ControlView &c : view.controls)
        buttons += c.window_class == "Button";
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(input_press(box.handle, IDOK), "");
    owner.join();
    EXPECT_EQ(result, IDOK);
}

TEST_F(Windows, TemplatesGiveTheDialogItsControlsInOrder)
{
    HWND d = CreateDialogParamA(kInstance, MAKEINTRESOURCEA(IDD_FORM), nullptr, counting_proc, 0);
    ASSERT_NE(d, nullptr);
    // There is no template 999, so dialog creation fails and gives no window.
    EXPECT_FALSE(
        IsWindow(CreateDialogParamA(kInstance, MAKEINTRESOURCEA(999), nullptr, counting_proc, 0)));
    ShowWindow(d, SW_SHOWNORMAL);
    WindowView view;
    ASSERT_TRUE(view_window(d, view));
    EXPECT_EQ(view.caption, "Form");
    EXPECT_EQ(view.template_id, IDD_FORM);
    std::vector<int> ids;
    for (const ControlView &c : view.controls)
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int>{IDC_NOTE, IDC_NAME, IDC_SECRET, IDC_ADDRESS, IDC_CHOICE,
                                     IDC_BAR, IDC_STATIC, IDC_APPLY, IDOK, IDCANCEL}));
    EXPECT_EQ(control_in(view, IDC_ADDRESS)->window_class, "SysIPAddress32");
    EXPECT_EQ(control_in(view, IDC_BAR)->window_class, "msctls_progress32");
    EXPECT_TRUE(control_in(view, IDOK)->is_default);
    // 10,20 dialog units from the screen's corner; 200 by 150 units of client
    // area inside the frame and caption.
    EXPECT_EQ(view.rect.left, 15);
    EXPECT_EQ(view.rect.top, 32);
    EXPECT_EQ(view.rect.right - view.rect.left, 300 + 6);
    EXPECT_EQ(view.rect.bottom - view.rect.top, 243 + 6 + 19);
    DestroyWindow(d);
}

TEST_F(Windows, RegisterClassRefusesASecondRegistrationOfTheSameName)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    wc.hInstance = kInstance;
    wc.lpszClassName = "LayerTestClass";
    EXPECT_NE(RegisterClassA(&wc), 0);
    // A second registration under the same name returns 0, and so does a name differing only in
    // case.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    wc.lpszClassName = "layertestclass";  // class names ignore case
    EXPECT_EQ(RegisterClassA(&wc), 0);
    // dwSize 8 is the size of INITCOMMONCONTROLSEX, which holds two DWORDs. Any other size, such
    // as 4 below, makes the call fail.
    INITCOMMONCONTROLSEX init{8, ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    init.dwSize = 4;
    EXPECT_FALSE(InitCommonControlsEx(&init));
}

}  // namespace
