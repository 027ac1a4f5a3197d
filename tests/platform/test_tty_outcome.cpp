// tests/platform/test_tty_outcome.cpp: the terminal front end's outcome line,
// fed the screens of a run as the front end sees them: where a run can be
// stopped, and what the line then says the device has.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/front_ends/tty_outcome.h"
#include "resources/upgrader_ids.h"

namespace {

using tty::Ending;

constexpr char kUserAbort[] = "Upgrade Failed: User Abort";

// One thing the front end sees: a dialog as it shows now, or a message box.
struct Seen {
    int template_id = 0;  // 0: a message box with `caption` as its text
    std::string caption, previous_caption;
    std::string version;  // the success screen's version field
};

Seen screen(int id, std::string caption, std::string previous = "")
{
    return Seen{id, std::move(caption), std::move(previous), ""};
}
Seen box(std::string text) { return Seen{0, std::move(text), "", ""}; }

tty::Outcome run_of(const std::vector<Seen> &seen)
{
    tty::Outcome outcome;
    HWND next = reinterpret_cast<HWND>(1);
    for (const Seen &s : seen) {
        if (s.template_id == 0) {
            outcome.box = next;
            outcome.box_text = s.caption;
            outcome.box_last = true;
            continue;
        }
        outcome.box_last = false;
        WindowView view;
        view.template_id = s.template_id;
        view.caption = s.caption;
        view.previous_caption = s.previous_caption;
        if (!s.version.empty()) {
            ControlView version;
            version.id = IDC_SOFTWARE_VERSION;
            version.text = s.version;
            view.controls.push_back(version);
        }
        tty::note_window(outcome, view);
    }
    return outcome;
}

const Seen kConfirm = screen(IDD_CONFIRM, "Confirm Upgrade to Ver. 4.1.12(a)");
const Seen kWaiting = screen(IDD_WAITING, "Waiting For Firmware Download Request From NUV");
const Seen kConnecting = screen(IDD_CONNECTING, "Connecting with NUV@10.1.0.13");
const Seen kHalfway =
    screen(IDD_UPLOAD, "Uploading Target Firmware to NUV@10.1.0.13 51200/751211 Bytes");
// The count the front end happened to see last, and the flash wait whose
// caption came right after the last ACK's.
const Seen kNearlyAll =
    screen(IDD_UPLOAD, "Uploading Target Firmware to NUV@10.1.0.13 750080/751211 Bytes");
const Seen kFlashAfterWhole =
    screen(IDD_UPLOAD, "Updating Target Firmware to NUV@10.1.0.13",
           "Uploading Target Firmware to NUV@10.1.0.13 751211/751211 Bytes");
const Seen kFlashAfterPart =
    screen(IDD_UPLOAD, "Updating Target Firmware to NUV@10.1.0.13",
           "Uploading Target Firmware to NUV@10.1.0.13 51200/751211 Bytes");

constexpr char kWhole[] =
    "the device at 10.1.0.13 had received the whole image (4.1.12(a)): "
    "check its version before upgrading again";
constexpr char kPart[] =
    "the device at 10.1.0.13 had acknowledged 51200 of 751211 bytes of the image (4.1.12(a))";

struct Case {
    const char *name;
    std::vector<Seen> seen;
    Ending ending;
    std::string line;
};

TEST(TtyOutcome, TheLineTellsWhatTheDeviceHasWhereverTheRunIsStopped)
{
    const Case cases[] = {
        {"cancel in the wizard", {}, Ending::exit, "cancelled; no upgrade was made"},
        {"Ctrl-C in the wizard",
         {kConfirm},
         Ending::interrupted,
         "interrupted; no upgrade was made"},
        // Nothing was asked of the device yet: the box says it all.
        {"cancel on the confirm screen",
         {kConnecting, kConfirm, box(kUserAbort)},
         Ending::exit,
         kUserAbort},
        {"cancel while waiting",
         {kConnecting, kConfirm, kWaiting, kConnecting, box(kUserAbort)},
         Ending::exit,
         "cancelled while waiting for the device at 10.1.0.13 to ask for the image; none of it "
         "was delivered"},
        {"cancel in the delivery",
         {kConnecting, kConfirm, kWaiting, kHalfway, box(kUserAbort)},
         Ending::exit,
         std::string("cancelled during the delivery; ") + kPart},
        {"Ctrl-C in the delivery, the box not yet up",
         {kConfirm, kWaiting, kHalfway},
         Ending::interrupted,
         std::string("interrupted during the delivery; ") + kPart},
        {"cancel in the flash wait: the caption before it holds the last count",
         {kConfirm, kWaiting, kNearlyAll, kFlashAfterWhole, box(kUserAbort)},
         Ending::exit,
         std::string("cancelled during the flash wait; ") + kWhole},
        {"SIGTERM in the flash wait",
         {kConfirm, kWaiting, kHalfway, kFlashAfterWhole},
         Ending::terminated,
         std::string("stopped by SIGTERM during the flash wait; ") + kWhole},
        {"cancel in the flash wait after an incomplete delivery",
         {kConfirm, kWaiting, kHalfway, kFlashAfterPart, box(kUserAbort)},
         Ending::exit,
         std::string("cancelled during the flash wait after an incomplete delivery; ") + kPart},
        {"cancel while the device is asked for its version",
         {kConfirm, kWaiting, kHalfway, kFlashAfterWhole, kConnecting, box(kUserAbort)},
         Ending::exit,
         std::string("cancelled while the device was asked for its new version; ") + kWhole},
        {"a failure after the flash is told by its box",
         {kConfirm, kWaiting, kFlashAfterWhole, kConnecting,
          box("Upgrade Failed: Version not matching")},
         Ending::interrupted,
         "Upgrade Failed: Version not matching"},
        {"the second image of a transition build",
         {kConfirm, kWaiting,
          screen(IDD_UPLOAD, "Updating Transition Firmware to NUV@10.1.0.13",
                 "Uploading Transition Firmware to NUV@10.1.0.13 102400/102400 Bytes"),
          kConnecting, kWaiting, box(kUserAbort)},
         Ending::exit,
         "cancelled while waiting for the device at 10.1.0.13 to ask for the image; none of it "
         "was delivered, but the device at 10.1.0.13 had received the whole transition image: "
         "check its version before upgrading again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tty::outcome_line(run_of(c.seen), c.ending), c.line);
    }
}

// What came from the device, and a box's text, reach the line only as
// visible escapes; a box's lines are joined.
TEST(TtyOutcome, TextsFromOutsideAreMadeVisible)
{
    Seen success = screen(IDD_SUCCESS, "NUV@10.1.0.13 Upgrade Successful!");
    success.version =
        "4.1.12(a)\x1b]0;OWNED\x07\x1b[2J\xc2\x9b"
        "2J\xe2\x80\xae";
    EXPECT_EQ(tty::outcome_line(run_of({kConfirm, kWaiting, kFlashAfterWhole, success}),
                                Ending::exit),
              "NUV@10.1.0.13 Upgrade Successful! Version "
              "4.1.12(a)\\x1B]0;OWNED\\x07\\x1B[2J\\u009B2J\\u202E");

    EXPECT_EQ(tty::outcome_line(run_of({box("Upgrade Failed:\r\n\r\nthe reply \x9d"
                                            "0;X\x07 ended")}),
                                Ending::exit),
              "Upgrade Failed: the reply \\x9D0;X\\x07 ended");

    // A caption that is not the program's own leaves the count unknown,
    // and the line says only what is known.
    Seen odd = screen(IDD_UPLOAD, "Updating Target Firmware to NUV@10.1.0.13",
                      "Uploading Target Firmware to NUV@10.1.0.13 12x/751211 Bytes");
    EXPECT_EQ(tty::outcome_line(run_of({kConfirm, kWaiting, odd, box(kUserAbort)}), Ending::exit),
              "cancelled during the flash wait; the device at 10.1.0.13 may have received the "
              "whole image: check its version before upgrading again");
}

}  // namespace
