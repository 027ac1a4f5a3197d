// tests/wine/test_screen_watch.cpp: the screen watch under Wine, on a
// dialog of the test's own process shown as the upgraders show theirs (a
// modal dialog, shown when its loop first has nothing to do): out of
// reach, hidden as soon as it is shown yet open for the driver (read and
// answered) until it goes; otherwise left on the desktop.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/windows/screen_watch.h"

namespace fleet {
namespace {

constexpr DWORD kLongestWaitMs = 10000;

// A dialog template in memory: a caption and a Cancel button, not visible
// until its modal loop shows it, as the upgraders' templates are.
std::vector<WORD> dialog_template()
{
    std::vector<WORD> t;
    auto dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto text = [&t](const wchar_t *s) {
        for (; *s != L'\0'; ++s)
            t.push_back(static_cast<WORD>(*s));
        t.push_back(0);
    };
    dword(WS_POPUP | WS_CAPTION | DS_MODALFRAME);
    dword(0);
    t.insert(t.end(), {1, 10, 10, 120, 60, 0, 0});  // one control, place, no menu or class
    text(L"Watched");
    if (t.size() % 2 != 0)
        t.push_back(0);  // an item starts on a DWORD
    dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
    dword(0);
    t.insert(t.end(), {30, 30, 50, 14, IDCANCEL, 0xFFFF, 0x0080});  // a button
    text(L"Cancel");
    t.push_back(0);  // no creation data
    return t;
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

DWORD WINAPI run_dialog(void *argument)
{
    const auto *t = static_cast<const std::vector<WORD> *>(argument);
    return static_cast<DWORD>(DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                                      reinterpret_cast<LPCDLGTEMPLATEW>(t->data()),
                                                      nullptr, dialog_proc, 0));
}

// The watch's thread's round, as nuv-fleet's: a wait, the hook's news,
// one look; the lines it gives, added to `lines`.
void look(ScreenWatch &w, std::string &lines)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, next_look_ms(w, 50), QS_ALLINPUT);
    pump_watch_messages();
    lines += watch_screens(w);
}

class WatchedDialog : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        set_screens_out_of_reach(GetParam());
        watch.pid = GetCurrentProcessId();
        begin_watch(watch);
        thread = CreateThread(nullptr, 0, run_dialog, &layout, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override
    {
        if (thread != nullptr) {
            if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0 && dialog != nullptr)
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            WaitForSingleObject(thread, kLongestWaitMs);
            CloseHandle(thread);
        }
        end_watch(watch);
        set_screens_out_of_reach(false);
    }
    // Looks until the dialog is told as open; its window then.
    HWND opened()
    {
        DWORD start = GetTickCount();
        while (watch.windows.empty() && GetTickCount() - start < kLongestWaitMs)
            look(watch, lines);
        dialog = watch.windows.empty() ? nullptr : watch.windows.front().window;
        return dialog;
    }

    std::vector<WORD> layout = dialog_template();
    ScreenWatch watch;
    HANDLE thread = nullptr;
    HWND dialog = nullptr;
    std::string lines;
};

TEST_P(WatchedDialog, OutOfReachItIsHiddenYetReadAndAnsweredUntilItGoes)
{
    bool out_of_reach = GetParam();
    opened();
    ASSERT_NE(dialog, nullptr) << "never told as open: " << lines;
    EXPECT_EQ(lines, "open 1 0\n");
    // Out of reach it leaves the desktop at once; otherwise it stays.
    DWORD start = GetTickCount();
    while (IsWindowVisible(dialog) && GetTickCount() - start < (out_of_reach ? 2000u : 300u))
        look(watch, lines);
    EXPECT_EQ(IsWindowVisible(dialog) == FALSE, out_of_reach);
    // Through the looks that follow, it is still open.
    for (int i = 0; i < 10; ++i)
        look(watch, lines);
    EXPECT_EQ(lines, "open 1 0\n") << "a hidden dialog is still open";
    std::string dump = run_screen_command(watch, "dump 1");
    EXPECT_NE(dump.find("Cancel"), std::string::npos) << dump;
    EXPECT_EQ(run_screen_command(watch, "click 1 2"), "");
    ASSERT_EQ(WaitForSingleObject(thread, kLongestWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD ended_with = 0;
    GetExitCodeThread(thread, &ended_with);
    EXPECT_EQ(ended_with, static_cast<DWORD>(IDCANCEL));
    look(watch, lines);
    EXPECT_EQ(lines, "open 1 0\nclose 1\n");
}

INSTANTIATE_TEST_SUITE_P(ScreenWatch, WatchedDialog, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OutOfReach" : "OnTheDesktop");
                         });

}  // namespace
}  // namespace fleet
