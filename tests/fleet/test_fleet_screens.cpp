// tests/fleet/test_fleet_screens.cpp: what nuv-fleet's Windows side makes of
// the program's dialogs seen from outside, in its portable parts: which
// screen a dialog is by its controls, a message box's style by its
// buttons, the driver's commands read back, and the program's lines written
// so that the driver's own reader takes them as the program's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/protocol_events.h"
#include "fleet/protocol_commands.h"
#include "fleet/screen_commands.h"
#include "fleet/screen_events.h"
#include "fleet/screen_signature.h"
#include "upgrader_ids.h"

namespace fleet {
namespace {

// A control id of -1 as a window reports it in 16 bits, the id that marks a MessageBox's text.
constexpr int kStatic = 0xFFFF;
// MessageBox's button ids, as Windows numbers them.
constexpr int kOk = 1, kYes = 6, kNo = 7;

// The height defaults to 14 because the message box cases below do not vary it; only the id and
// class set each control apart there.
SeenControl control(int id, const char *window_class, int height = 14)
{
    return SeenControl{id, window_class, height};
}

// ---- message boxes --------------------------------------------------------

struct BoxCase {
    std::vector<int> buttons;
    int style;  // -1: no MessageBox offers these
};

// Button orders and extras are both tried: {1,2} and {2,1} both give 1, and a Help button (9)
// beside a known set leaves its style, so {6,7,9} gives 4 like {7,6}. A partial set such as {6}
// alone, a mix such as {1,6}, or a superset such as {1,2,3} gives -1.
const BoxCase kBoxes[] = {
    {{1}, 0},    {{1, 2}, 1},      {{2, 1}, 1},     {{3, 4, 5}, 2}, {{6, 7, 2}, 3}, {{7, 6}, 4},
    {{4, 2}, 5}, {{2, 10, 11}, 6}, {{1, 9}, 0},     {{6, 7, 9}, 4}, {{}, -1},       {{2}, -1},
    {{6}, -1},   {{1, 6}, -1},     {{1, 2, 3}, -1}, {{9}, -1},
};

TEST(ScreenSignature, AMessageBoxsButtonsGiveItsStyle)
{
    for (const BoxCase &c : kBoxes) {
        std::string label;
        // The button ids joined with blanks name the failing case in the test's output.
        for (int id : c.buttons)
            label += std::to_string(id) + " ";
        EXPECT_EQ(message_box_buttons_style(c.buttons), c.style) << label;
    }
}

TEST(ScreenSignature, AMessageBoxIsTextIconAndButtonsOnly)
{
    // The Static with id 20 sits beside the id-0xFFFF text, so it must not change the result:
    // three controls still read as an OK-only box, style 0.
    SeenDialog box{"NUV Firwmare Upgrade Error",
                   {control(20, "Static"), control(kStatic, "Static"), control(kOk, "Button")}};
    ScreenIdentity id = identify_screen(box);
    EXPECT_EQ(id.kind, ScreenKind::message_box);
    EXPECT_EQ(id.style, 0u);

    SeenDialog question{"Question",
                        {control(kStatic, "Static"), control(kYes, "Button"),
                         control(kNo, "Button")}};
    // Yes and No alone are the MB_YESNO style, whose value is 4.
    id = identify_screen(question);
    EXPECT_EQ(id.kind, ScreenKind::message_box);
    EXPECT_EQ(id.style, 4u);

    // Without its text, with a control of another kind, or with buttons no
    // MessageBox shows, a dialog is none of the program's.
    const SeenDialog others[] = {
        {"no text", {control(20, "Static"), control(kOk, "Button")}},
        {"an edit", {control(kStatic, "Static"), control(kOk, "Button"), control(1100, "Edit")}},
        {"odd buttons", {control(kStatic, "Static"), control(kOk, "Button"), control(7, "Button")}},
        {"no button", {control(kStatic, "Static")}},
        {"empty", {}},
    };
    // The caption field of these dialogs only labels the case; identification goes by the
    // controls.
    for (const SeenDialog &d : others)
        EXPECT_EQ(identify_screen(d).kind, ScreenKind::unknown) << d.caption;
}

// ---- the address screen's family ------------------------------------------

TEST(ScreenSignature, TheAddressScreenFollowsTheFamilyInTheCaption)
{
    // Only a caption holding "NUV-730/720" or "NUV-640" as a whole name selects the phone
    // template; everything else, the empty caption included, falls back to the adapter screen.
    EXPECT_EQ(address_template("NUV-730/720 Firmware Upgrade"), IDD_PHONE_ADDRESS);
    EXPECT_EQ(address_template("NUV-640 Firmware Upgrade"), IDD_PHONE_ADDRESS);
    EXPECT_EQ(address_template("NUV-1200/2200 Firmware Upgrade"), IDD_ADAPTER_ADDRESS);
    EXPECT_EQ(address_template("ODM-Product Firmware Upgrade"), IDD_ADAPTER_ADDRESS);
    // Only the whole family name counts.
    EXPECT_EQ(address_template("NUV-730 Firmware Upgrade"), IDD_ADAPTER_ADDRESS);
    EXPECT_EQ(address_template("NUV-730/720"), IDD_ADAPTER_ADDRESS);
    EXPECT_EQ(address_template(""), IDD_ADAPTER_ADDRESS);
}

// ---- the driver's commands, read back ---------------------------------------

TEST(ScreenCommands, WhatTheDriverWritesReadsBackWhole)
{
    // Byte values 1 to 255 (zero is left out), so the quoting in `type` must carry every other
    // byte through a one-line command.
    std::string every_byte;
    for (int b = 1; b < 256; ++b)
        every_byte += static_cast<char>(b);
    struct Case {
        std::string line;
        CommandVerb verb;
        long handle;
        int id;
        std::string text;
        int index;
    };
    // Each line comes from the driver's own writers and ends in one line break; the expected ids
    // pin the numeric values 1000, 1005 and 1017 that the constants must keep.
    const Case cases[] = {
        {command_dump(7), CommandVerb::dump, 7, 0, "", 0},
        {command_click(12, kOk), CommandVerb::click, 12, kOk, "", 0},
        {command_type(3, IDC_DEVICE_ADDRESS, "10.1.0.13"), CommandVerb::type, 3, 1000, "10.1.0.13",
         0},
        {command_type(3, IDC_PASSWORD_BOX, "p \"w\" \\d\t,#"), CommandVerb::type, 3, 1005,
         "p \"w\" \\d\t,#", 0},
        {command_type(3, IDC_PASSWORD_BOX, every_byte), CommandVerb::type, 3, 1005, every_byte, 0},
        {command_type(3, IDC_PASSWORD_BOX, ""), CommandVerb::type, 3, 1005, "", 0},
        {command_select(2147483647, IDC_LOCAL_ADDRESS, 4), CommandVerb::select, 2147483647, 1017,
         "", 4},
        {command_press(9, kNo), CommandVerb::press, 9, kNo, "", 0},
    };
    for (const Case &c : cases) {
        // Drops the final character, which must be the writer's line break; an empty line here
        // would wrap around in substr's count.
        std::string line = c.line.substr(0, c.line.size() - 1);  // without its line break
        ScreenCommand command;
        std::string why;
        ASSERT_TRUE(parse_screen_command(line, command, why)) << line << ": " << why;
        EXPECT_EQ(command.verb, c.verb) << line;
        EXPECT_EQ(command.handle, c.handle) << line;
        EXPECT_EQ(command.id, c.id) << line;
        EXPECT_EQ(command.text, c.text) << line;
        EXPECT_EQ(command.index, c.index) << line;
    }
    ScreenCommand key;
    std::string why;
    // `key` is reused for the second parse, which must overwrite the key read by the first.
    ASSERT_TRUE(parse_screen_command("key 4 escape", key, why)) << why;
    EXPECT_EQ(key.verb, CommandVerb::key);
    EXPECT_EQ(key.key, CommandKey::escape);
    // Blanks and a tab before, between and after the words are accepted.
    ASSERT_TRUE(parse_screen_command("  key\t4 enter ", key, why)) << why;
    EXPECT_EQ(key.key, CommandKey::enter);
}

TEST(ScreenCommands, ALineThatIsNoCommandSaysWhy)
{
    struct Case {
        const char *line;
        const char *why;
    };
    // For each bad line the parse returns false, and `why` starts with the listed text; handles
    // must lie in 1..2147483647 with no suffix or quotes, control ids may not be -2 or 65536, and
    // `key` knows only bare `enter` and `escape`.
    const Case cases[] = {
        {"", "unknown command"},
        {"   ", "unknown command"},
        {"open 3 139", "unknown command"},
        {"\"dump\" 3", "unknown command"},
        {"dump", "usage: dump H"},
        {"dump 3 4", "usage: dump H"},
        {"click 3", "usage: click H ID"},
        {"type 3 1005", "usage: type H ID \"text\""},
        {"select 3 1017", "usage: select H ID N"},
        {"press 3", "usage: press H ID"},
        {"dump 0", "bad window handle"},
        {"dump -3", "bad window handle"},
        {"dump 2147483648", "bad window handle"},
        {"dump 99999999999", "bad window handle"},
        {"dump 3x", "bad window handle"},
        {"dump \"3\"", "bad window handle"},
        {"click 3 65536", "bad control id"},
        {"click 3 -2", "bad control id"},
        {"click 3 one", "bad control id"},
        {"type 3 1005 secret", "the text must be in double quotes"},
        {"type 3 1005 \"open", "unterminated text"},
        {"type 3 1005 \"a\"b", "text must be followed by a blank"},
        {"select 3 1017 -1", "bad entry number"},
        {"select 3 1017 two", "bad entry number"},
        {"key 3 tab", "usage: key H enter|escape"},
        {"key 3 \"enter\"", "usage: key H enter|escape"},
    };
    for (const Case &c : cases) {
        ScreenCommand command;
        std::string why;
        EXPECT_FALSE(parse_screen_command(c.line, command, why)) << c.line;
        // rfind from position 0 returns 0 only when `why` begins with the expected text, so detail
        // may follow it.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.line << ": " << why;
    }
    // A control id of -1 (IDC_STATIC) is a control id: the program says
    // whether it has one.
    ScreenCommand command;
    std::string why;
    EXPECT_TRUE(parse_screen_command("click 3 -1", command, why)) << why;
}

// ---- the program's lines, written ------------------------------------------

ProgramLine read_line(const std::string &text)
{
    // A written event must be exactly one line: nonempty, with its only newline at the end, or the
    // driver's reader would split it.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    ProgramLine line;
    std::string why;
    // On a failed parse this only records the failure and returns a default ProgramLine, so the
    // caller's field checks fail as well.
    EXPECT_TRUE(parse_program_line(text.substr(0, text.size() - 1), line, why))
        << text << ": " << why;
    return line;
}

TEST(ScreenEvents, EveryEventReadsBackAsTheProgramsOwn)
{
    // Control characters, a carriage return and newline, quotes, a backslash and bytes above 0x7F
    // must all survive msgbox_line and parse_program_line unchanged, while read_line still sees a
    // single line.
    std::string hostile = "Upgrade Failed: \x1b]0;x\x07\r\n\"quoted\" \\ \xc2\x9b\xff";
    ProgramLine open = read_line(open_line(41, IDD_CONFIRM));
    EXPECT_EQ(open.kind, LineKind::open);
    EXPECT_EQ(open.handle, 41);
    EXPECT_EQ(open.template_id, IDD_CONFIRM);

    ProgramLine close = read_line(close_line(41));
    EXPECT_EQ(close.kind, LineKind::close);
    EXPECT_EQ(close.handle, 41);

    ProgramLine box = read_line(msgbox_line(42, 0x2014, "NUV Firwmare Upgrade Error", hostile));
    EXPECT_EQ(box.kind, LineKind::msgbox);
    EXPECT_EQ(box.handle, 42);
    // The style travels as a number and reads back whole, 0x2014 here.
    EXPECT_EQ(box.style, 0x2014u);
    EXPECT_EQ(box.caption, "NUV Firwmare Upgrade Error");
    EXPECT_EQ(box.text, hostile);

    // The second, third, fifth and sixth values read back as low, high, from_high and at; the
    // fourth is not compared after the round trip.
    RangeChange change{IDC_PROGRESS_BAR, 0, 937, 0, 1469, 1469};
    ProgramLine range = read_line(range_line(43, change));
    EXPECT_EQ(range.kind, LineKind::range);
    EXPECT_EQ(range.handle, 43);
    EXPECT_EQ(range.range.control_id, IDC_PROGRESS_BAR);
    EXPECT_EQ(range.range.low, 0);
    EXPECT_EQ(range.range.high, 937);
    EXPECT_EQ(range.range.from_high, 1469);
    EXPECT_EQ(range.range.at, 1469);
    EXPECT_TRUE(range.range.finished());

    ProgramLine exit = read_line(exit_line(0));
    EXPECT_EQ(exit.kind, LineKind::exit);
    EXPECT_EQ(exit.code, 0);

    ProgramLine error = read_line(error_line("dump 43", "no visible window 43"));
    EXPECT_EQ(error.kind, LineKind::error);
    // error_line joins the command and its message with ": ".
    EXPECT_EQ(error.text, "dump 43: no visible window 43");
}

TEST(ScreenEvents, ADumpReadsBackControlByControl)
{
    DumpAnswer answer;
    answer.handle = 17;
    answer.caption = "NUV-730/720 Firmware Upgrade";
    DumpControl list;
    list.id = IDC_LOCAL_ADDRESS;
    list.window_class = "ComboBox";
    list.text = "10.77.1.1";
    list.has_items = true;
    // The third item holds a comma and double quotes, so item boundaries must survive text that
    // looks like separators.
    list.items = {"10.77.1.1", "192.168.9.4", "a,\"b\""};
    list.selection = 0;
    // Copied from `list`, so has_items stays true: a list with no entries, no text and selection
    // -1 must read back as an empty list, not as a control without one.
    DumpControl empty_list = list;
    empty_list.id = 1018;
    empty_list.items.clear();
    empty_list.text.clear();
    empty_list.selection = -1;
    DumpControl bar;
    bar.id = IDC_PROGRESS_BAR;
    bar.window_class = "msctls_progress32";
    bar.has_range = true;
    bar.range_low = 0;
    bar.range_high = 1469;
    // Position 733 falls inside the range 0..1469, so the three range values have to read back
    // independently.
    bar.position = 733;
    DumpControl address;
    address.id = IDC_DEVICE_ADDRESS;
    address.window_class = "SysIPAddress32";
    address.text = "10.77.1.2";
    address.focus = true;
    DumpControl text;
    // Id -1 must come back as -1 here, not as the 0xFFFF a window would report.
    text.id = -1;
    text.window_class = "Static";
    // A carriage return, newline and a control byte in a control's text must still leave one line
    // per control.
    text.text = "Your IP Address\r\n\x01";
    answer.controls = {list, empty_list, bar, address, text};

    // The dump is a caption line, one line per control in order, then an end line: five controls
    // give seven lines.
    std::string lines = dump_lines(answer);
    std::vector<std::string> split;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        // Each piece keeps its line break, because read_line requires it.
        split.push_back(lines.substr(at, end + 1 - at));
        at = end + 1;
    }
    // ASSERT stops here on a wrong count, since the loop below indexes split by control position.
    ASSERT_EQ(split.size(), answer.controls.size() + 2);
    ProgramLine caption = read_line(split.front());
    EXPECT_EQ(caption.kind, LineKind::caption);
    EXPECT_EQ(caption.handle, 17);
    EXPECT_EQ(caption.text, answer.caption);
    for (std::size_t i = 0; i < answer.controls.size(); ++i) {
        const DumpControl &want = answer.controls[i];
        ProgramLine line = read_line(split[i + 1]);
        ASSERT_EQ(line.kind, LineKind::control) << i;
        EXPECT_EQ(line.handle, 17);
        const DumpControl &got = line.control;
        EXPECT_EQ(got.id, want.id) << i;
        EXPECT_EQ(got.window_class, want.window_class) << i;
        EXPECT_EQ(got.text, want.text) << i;
        EXPECT_EQ(got.focus, want.focus) << i;
        EXPECT_EQ(got.has_range, want.has_range) << i;
        EXPECT_EQ(got.range_low, want.range_low) << i;
        EXPECT_EQ(got.range_high, want.range_high) << i;
        EXPECT_EQ(got.position, want.position) << i;
        EXPECT_EQ(got.has_items, want.has_items) << i;
        EXPECT_EQ(got.items, want.items) << i;
        EXPECT_EQ(got.selection, want.selection) << i;
    }
    // The end line carries the same handle as the caption, 17.
    ProgramLine end = read_line(split.back());
    EXPECT_EQ(end.kind, LineKind::end);
    EXPECT_EQ(end.handle, 17);
}

}  // namespace
}  // namespace fleet
