// tests/platform/test_script.cpp: the automation protocol, end to end: a
// program under the script front end, driven through its standard input.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/script_driver.h"
#include "ui_test_ids.h"

namespace {

using driver::Event;
using driver::Program;

// Button ids as the program has them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// The probe in msgbox mode shows a single box. The test reads its announcement and dumps it, then
// presses a button the box does not have and then Cancel. The program's exit code must be the id
// of the button that closed the box, here 2.
TEST(ScriptFrontEnd, MessageBoxReportsCaptionTextAndStyleAndReturnsThePressedButton)
{
    Program p({UI_PROBE, "msgbox"});
    // An Event converts to false when nothing was announced in time, which is why every wait is
    // followed by ASSERT_TRUE before its fields are used.
    Event box = p.wait_msgbox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box.caption, "Probe Caption");
    EXPECT_EQ(box.text, "Line one\r\nLine \"two\"\ttab");
    EXPECT_EQ(box.style, 0x2001u);  // MB_OKCANCEL | MB_TASKMODAL
    // The raw protocol line must carry the text quoted, with carriage return, newline, quote and
    // tab written as backslash escapes. A text with line breaks therefore still fits on one line.
    EXPECT_NE(box.line.find("\"Line one\\r\\nLine \\\"two\\\"\\ttab\""), std::string::npos)
        << box.line;

    driver::Dump d = p.dump(box.handle);
    EXPECT_EQ(d.caption, "Probe Caption");
    // The box's static text is reported under id 0xFFFF. Its two buttons are reported under their
    // own button ids.
    EXPECT_EQ(d.control(0xFFFF).text, "Line one\r\nLine \"two\"\ttab");
    EXPECT_EQ(d.control(1).text, "OK");
    EXPECT_EQ(d.control(2).text, "Cancel");

    // The box has only OK and Cancel, so this press must be refused. The box stays up, and the
    // refusal is the single error counted below.
    p.press(box.handle, 6);  // there is no Yes button
    p.press(box.handle, 2);
    EXPECT_TRUE(p.wait_close(box.handle));
    EXPECT_EQ(p.wait_exit(), 2);
    // The accepted press and the close add no errors. Only the press on the missing button does.
    ASSERT_EQ(p.errors().size(), 1u);
    EXPECT_NE(p.errors()[0].find("press"), std::string::npos);
}

TEST(ScriptFrontEnd, DumpShowsEveryControlOfTheDialog)
{
    Program p({UI_PROBE, "form"});
    // wait_open matches the announcement by dialog id, so the handle used for every later command
    // comes from this event.
    Event form = p.wait_open(IDD_FORM);
    ASSERT_TRUE(form);
    driver::Dump d = p.dump(form.handle);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.caption, "Probe Form");
    std::vector<int> ids;
    for (const driver::DumpControl &c : d.controls)
        ids.push_back(c.id);
    // Controls are listed in the dialog's own order. The -1 entry is a control without an id, the
    // label checked further down.
    EXPECT_EQ(ids, (std::vector<int>{IDC_NOTE, IDC_NAME, IDC_SECRET, IDC_ADDRESS, IDC_CHOICE,
                                     IDC_BAR, -1, IDC_APPLY, IDOK, IDCANCEL}));
    EXPECT_EQ(d.control(IDC_NOTE).window_class, "Edit");
    EXPECT_EQ(d.control(IDC_NOTE).text, "Line one\r\nLine two");
    // Focus starts in the name field, not on the default button.
    EXPECT_TRUE(d.control(IDC_NAME).focus);
    EXPECT_FALSE(d.control(IDOK).focus);
    const driver::DumpControl &bar = d.control(IDC_BAR);
    EXPECT_TRUE(bar.has_range);
    EXPECT_EQ(bar.range_low, 0);
    EXPECT_EQ(bar.range_high, 50);
    EXPECT_EQ(bar.position, 20);
    const driver::DumpControl &choice = d.control(IDC_CHOICE);
    EXPECT_EQ(choice.window_class, "ComboBox");
    EXPECT_EQ(choice.items, (std::vector<std::string>{"red", "green", "blue"}));
    // selection is an index into items. Index 1 picks "green", which is also the combo's reported
    // text.
    EXPECT_EQ(choice.selection, 1);
    EXPECT_EQ(choice.text, "green");
    EXPECT_EQ(d.control(-1).text, "Label");
    EXPECT_EQ(d.control(IDOK).window_class, "Button");
    // Cancel ends the modal form, and the probe exits with 1. The escape and end-of-input cases
    // expect the same code.
    p.click(form.handle, IDCANCEL);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(p.errors().empty());
}

TEST(ScriptFrontEnd, TypedAndSelectedInputReachesTheProgram)
{
    Program p({UI_PROBE, "form"});
    Event form = p.wait_open(IDD_FORM);
    ASSERT_TRUE(form);
    // The typed text contains a quote and a backslash, so the driver has to escape them. The
    // report below must show them back as typed.
    p.type(form.handle, IDC_NAME, "Jo \"Q\"\\z");
    p.type(form.handle, IDC_SECRET, "s3cret");
    p.type(form.handle, IDC_ADDRESS, "10*1.0*13");
    p.select(form.handle, IDC_CHOICE, 2);
    // Enter acts on the default button, so this has the same effect as clicking OK.
    p.key(form.handle, "enter");  // the default button: OK
    Event report = p.wait_msgbox();
    ASSERT_TRUE(report);
    EXPECT_EQ(report.caption, "Report");
    // The report echoes every field. choice=2 is the index selected just above, not the starting
    // 1.
    EXPECT_EQ(report.text, "ok name=Jo \"Q\"\\z secret=s3cret address=10*1.0*13 choice=2");
    EXPECT_EQ(report.style, 0u);
    // The box is owned by the form, which it disables while it is up.
    p.click(form.handle, IDCANCEL);
    p.press(report.handle, 1);
    EXPECT_TRUE(p.wait_close(report.handle));
    // Once the box is answered, the form closes by itself with no further command.
    EXPECT_TRUE(p.wait_close(form.handle));
    EXPECT_EQ(p.wait_exit(), 12);
    ASSERT_EQ(p.errors().size(), 1u);
    EXPECT_NE(p.errors()[0].find("disabled"), std::string::npos) << p.errors()[0];
}

TEST(ScriptFrontEnd, EscapeCancelsAModalDialog)
{
    Program p({UI_PROBE, "form"});
    Event form = p.wait_open(IDD_FORM);
    ASSERT_TRUE(form);
    // Escape reaches the dialog manager of the modal form and gives the same exit code as its
    // Cancel button.
    p.key(form.handle, "escape");
    EXPECT_EQ(p.wait_exit(), 1);
}

TEST(ScriptFrontEnd, BadCommandsGetAnErrorAndChangeNothing)
{
    Program p({UI_PROBE, "form"});
    Event form = p.wait_open(IDD_FORM);
    ASSERT_TRUE(form);
    std::string h = std::to_string(form.handle);
    // Each line must be rejected on its own. The lines cover an unknown verb, missing,
    // non-numeric, zero, negative, unknown and overflowing handles, wrong or extra arguments,
    // controls that refuse the verb or the text, malformed quoting and escapes, and out-of-range
    // selections. They also cover an unknown key, a press on a window that is not a box, an
    // overlong line and a line of raw high bytes.
    const std::vector<std::string> bad = {
        "bogus",
        "dump",
        "dump x",
        "dump 0",
        "dump 99999",
        "dump -3",
        "dump 99999999999999999999",
        "click " + h,
        "click " + h + " 999",
        "click " + h + " " + std::to_string(IDC_NAME),
        "click " + h + " 1 2",
        "type " + h + " " + std::to_string(IDC_NOTE) + " \"x\"",
        "type " + h + " " + std::to_string(IDC_ADDRESS) + " \"abc\"",
        "type " + h + " " + std::to_string(IDC_NAME) + " unquoted",
        "type " + h + " " + std::to_string(IDC_NAME) + " \"unterminated",
        "type " + h + " " + std::to_string(IDC_NAME) + " \"bad \\q escape\"",
        "type " + h + " " + std::to_string(IDC_NAME) + " \"\\x4\"",
        "type " + h + " " + std::to_string(IDC_NAME) + " \"nul \\x00 inside\"",
        "type " + h + " " + std::to_string(IDC_NAME) + " \"a\"b",
        "select " + h + " " + std::to_string(IDC_CHOICE) + " 3",
        "select " + h + " " + std::to_string(IDC_CHOICE) + " -1",
        "select " + h + " " + std::to_string(IDC_NAME) + " 0",
        "key " + h + " f1",
        "key 99999 enter",
        "press " + h + " 1",
        std::string(1100000, 'x'),
        "\xff\xfe binary",
    };
    // The dump follows the bad lines, so the counts and field values below are taken after it has
    // been answered.
    for (const std::string &line : bad)
        p.send(line);
    driver::Dump d = p.dump(form.handle);
    // The transcript is cut to 4000 characters because it contains the line of over a million
    // characters.
    EXPECT_EQ(p.errors().size(), bad.size()) << p.transcript().substr(0, 4000);
    // None of the rejected lines may have changed anything. Both fields are still empty, and the
    // choice keeps its starting index 1.
    EXPECT_EQ(d.control(IDC_NAME).text, "");
    EXPECT_EQ(d.control(IDC_ADDRESS).text, "");
    EXPECT_EQ(d.control(IDC_CHOICE).selection, 1);
    EXPECT_TRUE(p.running());

    // Still fully working afterwards.
    p.type(form.handle, IDC_NAME, "after");
    p.click(form.handle, IDOK);
    Event report = p.wait_msgbox();
    // Only the name typed after the errors shows up. The secret and address stayed empty, and the
    // choice kept its starting 1.
    EXPECT_EQ(report.text, "ok name=after secret= address= choice=1");
    p.press(report.handle, 1);
    EXPECT_EQ(p.wait_exit(), 11);
}

TEST(ScriptFrontEnd, ModelessDialogTakesItsClickWhenItsThreadPumps)
{
    Program p({UI_PROBE, "modeless"});
    Event progress = p.wait_open(IDD_PROGRESS);
    ASSERT_TRUE(progress);
    // Keys mean nothing to a dialog pumped without the dialog manager.
    p.key(progress.handle, "escape");
    p.key(progress.handle, "enter");
    // The dump shows that neither key acted: the dialog is still up, and focus is still on Cancel.
    driver::Dump d = p.dump(progress.handle);
    EXPECT_EQ(d.caption, "Working");
    EXPECT_TRUE(d.control(IDCANCEL).focus);
    EXPECT_TRUE(p.running());
    // Unlike the keys, a click is taken by the dialog's own message loop. That loop closes the
    // dialog and ends the program with code 3.
    p.click(progress.handle, IDCANCEL);
    EXPECT_TRUE(p.wait_close(progress.handle));
    EXPECT_EQ(p.wait_exit(), 3);
    EXPECT_TRUE(p.errors().empty());
}

// When the commands end, each screen that waits for a person gets what a
// person's Cancel gives it, whether it was up before the end or came after.
struct EndCase {
    // Shown by SCOPED_TRACE, so a failure names its case.
    const char *name;
    std::vector<std::string> argv;
    // When the input is closed: at the start, or once the form, the form
    // with a box over it (after Apply), or the box alone is up.
    enum { at_start, on_form, on_box_over_form, on_box } when;
    // The exit code expected once the program has ended on its own.
    int exit_code;
};

// For the box modes, the argument picks the box's buttons. Each expected code is the button that
// the end of the commands stands for: Cancel where the box has one, another of its button ids
// where it has none.
const EndCase kEndCases[] = {
    {"form_before_it_opens", {UI_PROBE, "form"}, EndCase::at_start, 1},
    {"form_that_is_up", {UI_PROBE, "form"}, EndCase::on_form, 1},
    // The form is disabled under the box: it is cancelled once the box
    // (answered OK, its only button) has gone.
    {"box_over_the_form", {UI_PROBE, "form"}, EndCase::on_box_over_form, 1},
    {"ok_box", {UI_PROBE, "box", "0"}, EndCase::on_box, IDOK},
    {"ok_cancel_box", {UI_PROBE, "box", "1"}, EndCase::on_box, IDCANCEL},
    {"abort_retry_ignore_box", {UI_PROBE, "box", "2"}, EndCase::on_box, 3},
    {"yes_no_cancel_box", {UI_PROBE, "box", "3"}, EndCase::on_box, IDCANCEL},
    {"yes_no_box", {UI_PROBE, "box", "4"}, EndCase::on_box, 7},
    {"retry_cancel_box", {UI_PROBE, "box", "5"}, EndCase::on_box, IDCANCEL},
};

TEST(ScriptFrontEnd, WhenTheCommandsEndEachScreenThatWaitsForAPersonIsCancelled)
{
    // Each case starts a program of its own, so one case's state cannot reach the next.
    for (const EndCase &c : kEndCases) {
        SCOPED_TRACE(c.name);
        Program p(c.argv);
        // The input is closed before the form has appeared. The form must still open, and it must
        // then close without any command.
        if (c.when == EndCase::at_start) {
            p.close_input();
            Event form = p.wait_open(IDD_FORM);
            ASSERT_TRUE(form);
            EXPECT_TRUE(p.wait_close(form.handle));
        } else if (c.when == EndCase::on_box) {
            Event box = p.wait_msgbox();
            ASSERT_TRUE(box);
            p.close_input();
            EXPECT_TRUE(p.wait_close(box.handle));
        } else {
            Event form = p.wait_open(IDD_FORM);
            ASSERT_TRUE(form);
            Event box;
            if (c.when == EndCase::on_box_over_form) {
                // Apply puts a box over the form. Its text shows that all fields still hold their
                // starting values.
                p.click(form.handle, IDC_APPLY);
                box = p.wait_msgbox();
                ASSERT_TRUE(box);
                EXPECT_EQ(box.text, "apply name= secret= address= choice=1");
            }
            // The box must go first, answered as a person's Cancel would. Only then is the form,
            // no longer disabled, cancelled in turn.
            p.close_input();
            if (box) {
                EXPECT_TRUE(p.wait_close(box.handle));
            }
            EXPECT_TRUE(p.wait_close(form.handle));
        }
        // On failure the whole transcript is printed to show what the program said and in which
        // order.
        EXPECT_EQ(p.wait_exit(), c.exit_code) << p.transcript();
        EXPECT_TRUE(p.errors().empty());
    }
}

// Standard output gone as well: the program still ends by itself, not by
// SIGPIPE and not stuck on a write.
TEST(ScriptFrontEnd, WithNoReaderAndNoCommandsTheProgramStillEnds)
{
    // Closing the read end at once leaves standard output with no reader, so any write the child
    // makes fails.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the child sees the end of its commands at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Once it is duplicated onto descriptor 1, the child's copy of the pipe's write end is closed,
    // leaving descriptor 1 as the only one.
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char probe[] = UI_PROBE, mode[] = "form";
    char *argv[] = {probe, mode, nullptr};
    // Neither end is a terminal: the automation front end.
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, UI_PROBE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed too, so the child's standard output is the only writer left
    // on the pipe.
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    pid_t done = 0;
    // The loop polls 500 times at 10 ms and stops as soon as waitpid reports the child.
    for (int i = 0; i < 500 && done == 0; i++) {  // at most 5 s
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        // The child is killed and reaped so that a stuck probe does not outlive the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running after 5 s";
    }
    // An end by signal, for example SIGPIPE from a write with no reader, fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // The form cancelled at the end of input gives 1, as it does with a reader present.
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
