// tests/fleet/test_fleet_driver.cpp: one device's driver fed a program's
// lines, on its own, and what it takes and gives around it: the device
// list, the program's lines read, the report writers read back.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "common/protocol_quoting.h"
#include "common/visible_text.h"
#include "tests/support/json_reader.h"
#include "fleet/device_driver.h"
#include "fleet/device_list.h"
#include "fleet/discover.h"
#include "fleet/live_view.h"
#include "fleet/private_file.h"
#include "fleet/protocol_commands.h"
#include "fleet/report.h"
#include "fleet/resume.h"
#include "fleet/secret.h"
#include "fleet/transcript.h"
#include "fleet/wall_clock.h"
#include "upgrader_ids.h"

namespace {

using namespace fleet;

// ---- the device list -------------------------------------------------------

struct GoodListCase {
    const char *label;
    const char *text;
    std::vector<DeviceEntry> expected;
};

class GoodList : public ::testing::TestWithParam<GoodListCase> {};

TEST_P(GoodList, GivesTheDevicesInOrder)
{
    const GoodListCase &c = GetParam();
    DeviceList list = parse_device_list(c.text, "devices.txt");
    ASSERT_TRUE(list.problems.empty()) << list.problems[0];
    ASSERT_EQ(list.devices.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(list.devices[i].line, c.expected[i].line) << i;
        EXPECT_EQ(list.devices[i].address, c.expected[i].address) << i;
        EXPECT_EQ(list.devices[i].has_password, c.expected[i].has_password) << i;
        EXPECT_EQ(list.devices[i].password, c.expected[i].password) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, GoodList,
    ::testing::Values(
        GoodListCase{"blanks_and_comments",
                     "# the office\n\n10.1.0.13\n  10.1.0.14   s3cret   # the lobby phone\n",
                     {{3, "10.1.0.13", false, ""}, {4, "10.1.0.14", true, "s3cret"}}},
        GoodListCase{"csv_with_header_and_crlf",
                     "address,password\r\n10.1.0.13,\r\n10.1.0.14,\"pa,ss \"\"w#rd\"\"\"\r\n",
                     {{2, "10.1.0.13", false, ""}, {3, "10.1.0.14", true, "pa,ss \"w#rd\""}}},
        GoodListCase{"quoted_password_with_blanks",
                     "10.1.0.13 \"two words\"\n10.1.0.14\t\"\"\n",
                     {{1, "10.1.0.13", true, "two words"}, {2, "10.1.0.14", false, ""}}},
        GoodListCase{"no_line_break_at_the_end",
                     "192.168.2.110",
                     {{1, "192.168.2.110", false, ""}}}),
    [](const ::testing::TestParamInfo<GoodListCase> &info) { return info.param.label; });

struct BadListCase {
    const char *label;
    const char *text;
    std::vector<std::string> problems;
};

class BadList : public ::testing::TestWithParam<BadListCase> {};

TEST_P(BadList, NamesEveryBadLineAndKeepsNoDevice)
{
    const BadListCase &c = GetParam();
    DeviceList list = parse_device_list(c.text, "devices.txt");
    EXPECT_EQ(list.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadList,
    ::testing::Values(
        BadListCase{"address_and_fields",
                    "10.1.0.13\n10.1.0.300\n10.1.0.14 a b\n010.1.0.15\n",
                    {"devices.txt:2: '10.1.0.300' is not an IPv4 address (four numbers 0-255 "
                     "with dots, no leading zeros)",
                     "devices.txt:3: too many fields: 3 (an address and a password at most)",
                     "devices.txt:4: '010.1.0.15' is not an IPv4 address (four numbers 0-255 "
                     "with dots, no leading zeros)"}},
        BadListCase{"duplicate_and_quotes",
                    "10.1.0.13\n# x\n10.1.0.13,pw\n10.1.0.14,\"open\n10.1.0.15 ab\"c\n",
                    {"devices.txt:3: 10.1.0.13 is already on line 1",
                     "devices.txt:4: a quoted field has no closing quote",
                     "devices.txt:5: a quote inside an unquoted field (quote the whole field)"}},
        BadListCase{"not_device_addresses",
                    "0.1.2.3\n224.0.0.1\n10.1.0.13 \"pw\"x\n",
                    {"devices.txt:1: '0.1.2.3' is not a device address (0.x.x.x names this host)",
                     "devices.txt:2: '224.0.0.1' is not a device address (multicast or reserved)",
                     "devices.txt:3: text follows a quoted field's closing quote"}},
        BadListCase{"password_the_program_cannot_take",
                    "10.1.0.13,\"tab\there\"\n",
                    {"devices.txt:1: the password holds a control character"}},
        BadListCase{"empty", "# nothing yet\n\n", {"devices.txt: no devices in the list"}}),
    [](const ::testing::TestParamInfo<BadListCase> &info) { return info.param.label; });

TEST(DeviceList, APasswordLongerThanTheBoxTakesIsRefused)
{
    std::string text = "10.1.0.13," + std::string(kPasswordLimit, 'p') + "\n10.1.0.14," +
                       std::string(kPasswordLimit + 1, 'p') + "\n";
    DeviceList list = parse_device_list(text, "d.csv");
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].rfind("d.csv:2: the password is longer than 126", 0), 0u)
        << list.problems[0];
}

// ---- the program's lines ---------------------------------------------------

TEST(ProgramLines, ReadsEventsAndDumpAnswers)
{
    ProgramLine l;
    std::string why;
    ASSERT_TRUE(
        parse_program_line("msgbox 12 42010 \"NUV Firwmare Upgrade Error\" "
                           "\"Upgrade Not Verified\\r\\n\\r\\nThe \\\"x\\\"\\x01\"",
                           l, why))
        << why;
    EXPECT_EQ(l.kind, LineKind::msgbox);
    EXPECT_EQ(l.handle, 12);
    EXPECT_EQ(l.style, 0x42010u);
    EXPECT_EQ(l.caption, "NUV Firwmare Upgrade Error");
    EXPECT_EQ(l.text, "Upgrade Not Verified\r\n\r\nThe \"x\"\x01");

    ASSERT_TRUE(
        parse_program_line("control 5 1017 ComboBox \"127.0.0.1\" "
                           "items=\"127.0.0.1\",\"10.0.0.\\\"2\" sel=1 focus",
                           l, why))
        << why;
    EXPECT_EQ(l.kind, LineKind::control);
    EXPECT_EQ(l.handle, 5);
    EXPECT_EQ(l.control.id, 1017);
    EXPECT_EQ(l.control.window_class, "ComboBox");
    EXPECT_EQ(l.control.text, "127.0.0.1");
    EXPECT_EQ(l.control.items, (std::vector<std::string>{"127.0.0.1", "10.0.0.\"2"}));
    EXPECT_EQ(l.control.selection, 1);
    EXPECT_TRUE(l.control.focus);

    ASSERT_TRUE(parse_program_line("control 5 1017 ComboBox \"\" items= sel=-1", l, why)) << why;
    EXPECT_TRUE(l.control.has_items);
    EXPECT_TRUE(l.control.items.empty());
    EXPECT_EQ(l.control.selection, -1);

    ASSERT_TRUE(
        parse_program_line("control 39 1010 msctls_progress32 \"\" range=0..1468 pos=734", l, why));
    EXPECT_TRUE(l.control.has_range);
    EXPECT_EQ(l.control.range_high, 1468);
    EXPECT_EQ(l.control.position, 734);

    ASSERT_TRUE(parse_program_line("control 5 -1 Static \"Your IP Address\"", l, why));
    EXPECT_EQ(l.control.id, -1);

    // A bar that starts over: at its end before (a whole upload), or short of it.
    ASSERT_TRUE(parse_program_line("range 39 1010 0..937 from=0..1469 at=1469", l, why)) << why;
    EXPECT_EQ(l.kind, LineKind::range);
    EXPECT_EQ(l.handle, 39);
    EXPECT_EQ(l.range.control_id, 1010);
    EXPECT_EQ(l.range.high, 937);
    EXPECT_EQ(l.range.from_high, 1469);
    EXPECT_TRUE(l.range.finished());
    ASSERT_TRUE(parse_program_line("range 39 1010 0..937 from=0..1469 at=1468", l, why)) << why;
    EXPECT_FALSE(l.range.finished());
    ASSERT_TRUE(parse_program_line("range 15 1010 0..100 from=0..0 at=0", l, why)) << why;
    EXPECT_FALSE(l.range.finished()) << "a bar without a range never finished";
}

TEST(ProgramLines, RefusesWhatIsNotTheProtocol)
{
    const char *const bad[] = {
        "open 1",                                                // no template
        "open x 139",                                            // no handle
        "msgbox 3 10 \"caption only\"",                          // no text
        "msgbox 3 10 \"a\" \"b\" extra",                         // more than its words
        "caption 4 \"unterminated",                              // an open text
        "control 5 1010 msctls_progress32 \"\" range=10 pos=1",  // a range without its span
        "range 39 1010 0..937 at=1469 from=0..1469",             // its words out of order
        "range 39 1010 0..937 from=0..1469",                     // no position
        "range 39 1010 0..937 from=0..1469 at=x",                // a position not a number
        "hello",
    };
    for (const char *line : bad) {
        ProgramLine l;
        std::string why;
        EXPECT_FALSE(parse_program_line(line, l, why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
}

TEST(ProgramLines, CommandsQuoteTheirTexts)
{
    EXPECT_EQ(command_type(7, IDC_PASSWORD_BOX, "a \"b\"\\c"),
              "type 7 1005 \"a \\\"b\\\"\\\\c\"\n");
    EXPECT_EQ(command_select(5, IDC_LOCAL_ADDRESS, 2), "select 5 1017 2\n");
}

// ---- one device's driver ---------------------------------------------------

// A driver fed lines at given times; the commands it gave, in order.
struct DriverRig {
    DriverSettings settings;
    DeviceRecord record;
    DeviceRun run;

    explicit DriverRig(Mode mode, const std::string &password = "")
    {
        settings.mode = mode;
        record.entry.address = "10.1.0.13";
        record.entry.has_password = !password.empty();
        record.entry.password = password;
        start_run(run, record, settings, 0);
    }
    std::string feed(const std::vector<std::string> &lines, double now = 1)
    {
        for (const std::string &l : lines)
            take_line(run, l, now);
        std::string out = run.outbox;
        run.outbox.clear();
        return out;
    }
    std::string at(double now)
    {
        tick(run, now);
        std::string out = run.outbox;
        run.outbox.clear();
        return out;
    }
};

const std::vector<std::string> kAddressDump = {
    "caption 5 \"NUV-730/720 Firmware Upgrade\"",
    "control 5 1000 SysIPAddress32 \"\" focus",
    "control 5 1017 ComboBox \"10.1.0.2\" items=\"10.1.0.2\",\"10.1.0.9\" sel=0",
    "end 5",
};

std::vector<std::string> confirm_dump(long h)
{
    std::string n = std::to_string(h);
    return {"caption " + n + " \"Confirm Upgrade to Ver. 4.1.12(a)\"",
            "control " + n + " 1002 Edit \"FM5000123456\"",
            "control " + n + " 1003 Edit \"00:0E:08:12:34:56\"",
            "control " + n + " 1004 Edit \"4.0.3(b)\"",
            "control " + n + " 1005 Edit \"2.1\"",
            "control " + n + " 1006 Edit \"NUV-730\"",
            "end " + n};
}

// A run taken past its warning and address screens (the phone's) at 1 s,
// the commands it gave there left out.
void past_address_screen(DriverRig &rig)
{
    rig.feed({"open 1 139", "close 1", "open 5 305"});
    rig.feed(kAddressDump);
    rig.feed({"close 5"});
}

// The same run on to its confirm screen (window 29), answered from the
// dump there.
void past_confirm_screen(DriverRig &rig)
{
    past_address_screen(rig);
    rig.feed({"open 29 103"});
    rig.feed(confirm_dump(29));
}

TEST(Driver, TakesAPasswordProtectedDeviceThroughEveryScreen)
{
    DriverRig rig(Mode::upgrade, "s3cret");
    rig.settings.pc_address = "10.1.0.9";
    EXPECT_EQ(rig.feed({"open 1 139"}), "click 1 1\n");
    EXPECT_EQ(rig.feed({"close 1", "open 5 305"}), "dump 5\n");
    EXPECT_EQ(rig.feed(kAddressDump), "select 5 1017 1\ntype 5 1000 \"10.1.0.13\"\nclick 5 1\n");
    EXPECT_EQ(rig.record.stage, Stage::connecting);
    EXPECT_EQ(rig.feed({"close 5", "open 15 105", "open 18 104"}),
              "type 18 1005 \"s3cret\"\nclick 18 1\n");
    EXPECT_EQ(rig.feed({"close 18", "close 15", "open 29 103"}), "dump 29\n");
    EXPECT_EQ(rig.record.stage, Stage::confirm);
    EXPECT_EQ(rig.feed(confirm_dump(29)), "click 29 1\n");
    EXPECT_EQ(rig.feed({"close 29", "open 43 105", "open 46 114", "close 43"}), "");
    EXPECT_EQ(rig.record.stage, Stage::waiting);
    EXPECT_EQ(rig.feed({"close 46", "open 50 110"}, 2), "");
    EXPECT_EQ(rig.record.stage, Stage::uploading);
    EXPECT_EQ(rig.at(2.1), "") << "no dump sooner than the progress interval";
    EXPECT_EQ(rig.at(2.3), "dump 50\n");
    rig.feed({"caption 50 \"Uploading Target Firmware to NUV@10.1.0.13 375808/751211 Bytes\"",
              "control 50 1010 msctls_progress32 \"\" range=0..1468 pos=734", "end 50"});
    EXPECT_EQ(rig.record.percent, 50);
    EXPECT_EQ(rig.record.bytes_done, 375808);
    EXPECT_EQ(rig.at(2.4), "") << "one dump at a time, and not before the interval";
    EXPECT_EQ(outcome_now(rig.record), Outcome::none);
    // The upload ends: the bar starts over for the flash wait, from its end.
    rig.feed({"range 50 1010 0..937 from=0..1469 at=1469"}, 2.5);
    EXPECT_EQ(rig.record.stage, Stage::flashing);
    EXPECT_EQ(outcome_now(rig.record), Outcome::delivered);
    EXPECT_EQ(rig.at(2.6), "dump 50\n");
    rig.feed({"caption 50 \"Updating Target Firmware to NUV@10.1.0.13\"",
              "control 50 1010 msctls_progress32 \"\" range=0..937 pos=234", "end 50"});
    EXPECT_EQ(rig.record.percent, 24);
    rig.feed({"close 50", "open 60 105", "close 60"});
    EXPECT_EQ(rig.record.stage, Stage::checking);
    EXPECT_EQ(rig.feed({"open 70 111"}), "dump 70\n");
    EXPECT_EQ(rig.feed({"caption 70 \"NUV@10.1.0.13 Upgrade Successful!\"",
                        "control 70 1004 Edit \"4.1.12(a)\"", "end 70"}),
              "click 70 1\n");
    rig.feed({"close 70", "exit 0"});
    finish_run(rig.run, 0, false, 5);
    EXPECT_EQ(rig.record.outcome, Outcome::upgraded);
    EXPECT_EQ(rig.record.software_version, "4.0.3(b)");
    EXPECT_EQ(rig.record.version_after, "4.1.12(a)");
    EXPECT_EQ(rig.record.serial_number, "FM5000123456");
    EXPECT_EQ(rig.record.deliveries, 1);
    EXPECT_EQ(rig.record.seconds, 5);
}

TEST(Driver, InventoryCancelsOnTheConfirmScreenAndTheAbortBoxIsNoFailure)
{
    DriverRig rig(Mode::inventory);
    rig.feed({"open 1 139", "close 1", "open 5 101"});
    rig.feed(kAddressDump);
    EXPECT_EQ(rig.feed({"close 5", "open 29 103"}), "dump 29\n");
    EXPECT_EQ(rig.feed(confirm_dump(29)), "click 29 2\n");
    EXPECT_EQ(rig.feed({"close 29",
                        "msgbox 33 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: User "
                        "Abort\""}),
              "press 33 1\n");
    rig.feed({"exit 0"});
    finish_run(rig.run, 0, false, 1);
    EXPECT_EQ(rig.record.outcome, Outcome::read);
    EXPECT_EQ(rig.record.failure_text, "");
    EXPECT_EQ(rig.record.product_name, "NUV-730");
}

TEST(Driver, ARefusedPasswordIsCancelledNotRetyped)
{
    DriverRig rig(Mode::upgrade, "wrong");
    rig.feed({"open 1 139", "close 1", "open 5 305"});
    rig.feed(kAddressDump);
    EXPECT_EQ(rig.feed({"close 5", "open 18 104"}), "type 18 1005 \"wrong\"\nclick 18 1\n");
    EXPECT_EQ(rig.feed({"close 18", "open 21 104"}), "click 21 2\n");
    rig.feed({"close 21",
              "msgbox 25 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: User Abort\"",
              "exit 0"});
    finish_run(rig.run, 0, false, 1);
    EXPECT_EQ(rig.record.outcome, Outcome::failed);
    EXPECT_EQ(rig.record.reason, "the device did not accept the password");
    EXPECT_EQ(rig.record.failure_text, "Upgrade Failed: User Abort");
}

TEST(Driver, APcAddressTheProgramDoesNotOfferEndsTheRunAtTheAddressScreen)
{
    DriverRig rig(Mode::upgrade);
    rig.settings.pc_address = "10.1.0.77";
    rig.feed({"open 1 139", "open 5 305"});
    EXPECT_EQ(rig.feed(kAddressDump), "click 5 2\n");
    rig.feed({"close 5", "exit 0"});
    finish_run(rig.run, 0, false, 1);
    EXPECT_EQ(rig.record.outcome, Outcome::failed);
    EXPECT_EQ(rig.record.reason, "the program does not offer the PC address 10.1.0.77");
}

// Without --pc-address each device gets the listed address the system
// reaches it from (the scheduler's lookup), or the first when that one is
// not listed or not known; the record keeps the one given.
TEST(Driver, WithoutAChosenPcAddressTheOneThatReachesTheDeviceIsPicked)
{
    struct Case {
        const char *what;
        std::string chosen, route;
        std::string commands, pc_address;
    };
    const std::string typed = "type 5 1000 \"10.1.0.13\"\nclick 5 1\n";
    const Case cases[] = {
        {"the route names the second entry", "", "10.1.0.9", "select 5 1017 1\n" + typed,
         "10.1.0.9"},
        {"the route names the first entry", "", "10.1.0.2", typed, "10.1.0.2"},
        {"the lookup failed", "", "", typed, "10.1.0.2"},
        {"the route names an address not listed", "", "10.7.0.1", typed, "10.1.0.2"},
        {"the person's choice wins over the route", "10.1.0.2", "10.1.0.9", typed, "10.1.0.2"},
    };
    for (const Case &c : cases) {
        DriverRig rig(Mode::upgrade);
        rig.settings.pc_address = c.chosen;
        rig.run.route_address = c.route;
        rig.feed({"open 1 139", "close 1", "open 5 305"});
        EXPECT_EQ(rig.feed(kAddressDump), c.commands) << c.what;
        EXPECT_EQ(rig.record.pc_address, c.pc_address) << c.what;
    }
}

// The address screen's question (a Yes/No box with the default caption):
// Yes when nuv-fleet picked the address and the offer is listed, No when
// the person chose it, while cancelling, or for an offer not listed. The
// screen is left to go on by itself, and the box is no failure.
TEST(Driver, TheAddressQuestionIsAnsweredAndTheRunGoesOn)
{
    struct Case {
        const char *what;
        std::string chosen, offered;
        bool cancel_first;
        std::string press, pc_address;
    };
    const Case cases[] = {
        {"picked by nuv-fleet", "", "10.1.0.9", false, "press 7 6\n", "10.1.0.9"},
        {"chosen with --pc-address", "10.1.0.2", "10.1.0.9", false, "press 7 7\n", "10.1.0.2"},
        {"an offer not listed", "", "10.7.0.1", false, "press 7 7\n", "10.1.0.2"},
        {"while cancelling", "", "10.1.0.9", true, "press 7 7\n", "10.1.0.2"},
    };
    for (const Case &c : cases) {
        DriverRig rig(Mode::upgrade);
        rig.settings.pc_address = c.chosen;
        rig.feed({"open 1 139", "close 1", "open 5 305"});
        rig.feed(kAddressDump);
        if (c.cancel_first) {
            cancel_run(rig.run, "stopped", true, 1);
            rig.run.outbox.clear();
        }
        std::string box =
            "msgbox 7 4 \"Error\" \"This PC's address 10.1.0.2 is not on the NUV's "
            "network, but " +
            c.offered + " is.\\r\\n\\r\\nUse " + c.offered + "?\"";
        EXPECT_EQ(rig.feed({box}), c.press) << c.what;
        EXPECT_EQ(rig.record.pc_address, c.pc_address) << c.what;
        EXPECT_EQ(rig.record.failure_text, "") << c.what;
        EXPECT_TRUE(rig.run.protocol_errors.empty())
            << c.what << ": " << rig.run.protocol_errors[0];
        // The address screen closes by itself and the run goes on; while
        // cancelling, the next screen is cancelled.
        EXPECT_EQ(rig.feed({"close 7", "close 5", "open 15 105"}),
                  c.cancel_first ? "click 15 2\n" : "")
            << c.what;
    }
}

// A Yes/No box anywhere else is answered No rather than left waiting.
TEST(Driver, AnyOtherQuestionIsAnsweredNo)
{
    DriverRig rig(Mode::upgrade);
    past_address_screen(rig);
    EXPECT_EQ(rig.feed({"msgbox 9 4 \"Error\" \"Go on?\""}), "press 9 7\n");
}

struct LimitCase {
    const char *label;
    std::vector<std::string> lines;  // at 1 s
    double tick_at;
    std::string command;  // given at tick_at
    std::string reason;
};

class DriverLimit : public ::testing::TestWithParam<LimitCase> {};

// Each wait of the program is bounded by a limit of nuv-fleet's: the
// screen is cancelled, and the program killed when Cancel does not end it.
TEST_P(DriverLimit, CancelsTheScreenThenKillsWhenItLingers)
{
    const LimitCase &c = GetParam();
    DriverRig rig(Mode::upgrade);
    rig.settings.limits.connect = 5;
    rig.settings.limits.fetch = 8;
    rig.settings.limits.device = 20;
    rig.settings.limits.kill_grace = 3;
    past_address_screen(rig);
    rig.feed(c.lines);
    // The upload screen's progress dumps aside.
    auto clicks = [&](double now) {
        std::string out, all = rig.at(now);
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find('\n', at) + 1;
            if (all.compare(at, 5, "dump ") != 0)
                out += all.substr(at, end - at);
            at = end;
        }
        return out;
    };
    EXPECT_EQ(clicks(c.tick_at - 0.5), "") << "not before the limit";
    EXPECT_EQ(clicks(c.tick_at + 0.5), c.command);
    EXPECT_FALSE(rig.run.kill_wanted);
    rig.at(c.tick_at + 4);
    EXPECT_TRUE(rig.run.kill_wanted) << "Cancel did not end it within the grace";
    finish_run(rig.run, 128 + 9, true, c.tick_at + 4);
    EXPECT_EQ(rig.record.outcome, Outcome::failed);
    EXPECT_EQ(rig.record.reason,
              c.reason + "; the program did not end after Cancel and was killed");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DriverLimit,
    ::testing::Values(LimitCase{"silent_device",
                                {"open 15 105"},
                                6,
                                "click 15 2\n",
                                "the device did not answer within 5 s"},
                      LimitCase{"no_fetch",
                                {"open 29 103", "caption 29 \"Confirm Upgrade to Ver. 4.1.12(a)\"",
                                 "control 29 1004 Edit \"4.0.3(b)\"",
                                 "control 29 1006 Edit \"NUV-730\"", "end 29", "open 46 114"},
                                9,
                                "click 46 2\n",
                                "the device did not fetch the firmware within 8 s"},
                      LimitCase{"whole_run",
                                {"open 29 103", "caption 29 \"Confirm Upgrade to Ver. 4.1.12(a)\"",
                                 "control 29 1004 Edit \"4.0.3(b)\"",
                                 "control 29 1006 Edit \"NUV-730\"", "end 29", "close 29",
                                 "open 50 110"},
                                20,
                                "click 50 2\n",
                                "the run did not end within 20 s"}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return info.param.label; });

TEST(Driver, AProgramThatDiesWithoutAResultIsAFailure)
{
    DriverRig rig(Mode::upgrade);
    rig.feed({"open 1 139", "open 5 305"});
    finish_run(rig.run, 128 + 11, true, 1);
    EXPECT_EQ(rig.record.outcome, Outcome::failed);
    EXPECT_EQ(rig.record.reason, "the program was ended by signal 11");
    EXPECT_EQ(rig.record.last_active, Stage::starting);
}

TEST(Driver, TheOperatorsCancelReachesTheNextScreenWhenNoneIsUp)
{
    DriverRig rig(Mode::upgrade);
    past_address_screen(rig);
    cancel_run(rig.run, "cancelled by the person (Ctrl-C)", true, 1);
    EXPECT_EQ(rig.run.outbox, "") << "no screen is up";
    EXPECT_EQ(rig.feed({"open 15 105"}), "click 15 2\n");
    rig.feed({"msgbox 20 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: User Abort\"",
              "exit 0"});
    finish_run(rig.run, 0, false, 2);
    EXPECT_EQ(rig.record.outcome, Outcome::cancelled);
    EXPECT_EQ(rig.record.failure_text, "Upgrade Failed: User Abort");
}

// ---- which devices an upgrade takes -----------------------------------------

TEST(Family, OnlyADeviceOfTheFamilyNotYetCurrentIsUpgraded)
{
    struct Case {
        const char *product, *version;
        bool force;
        Verdict verdict;
        const char *reason;
    };
    const Case cases[] = {
        {"NUV-730", "4.0.3(b)", false, Verdict::upgrade, ""},
        {"nuv-720", "4.0.3(b)", false, Verdict::upgrade, ""},
        {"NUV-2200", "4.0.3(b)", false, Verdict::skipped, "NUV-2200 is not a NUV-730/720"},
        {"NUV-7300", "4.0.3(b)", false, Verdict::skipped, "NUV-7300 is not a NUV-730/720"},
        {"", "", false, Verdict::skipped,
         "the device did not name its product (its page could not be read)"},
        {" \t", "4.1.12(a)", true, Verdict::skipped,
         "the device did not name its product (its page could not be read)"},
        {"NUV-730", "4.1.12(a)", false, Verdict::current,
         "already at 4.1.12(a), the version the program carries"},
        {"NUV-730", "4.1.12(a)", true, Verdict::upgrade, ""},
        {"NUV-730", "5.0.0(a)", false, Verdict::skipped, "5.0.0(a) is newer than 4.1.12(a)"},
        {"NUV-730", "4.1.12(b)", false, Verdict::skipped, "4.1.12(b) is newer than 4.1.12(a)"},
        {"NUV-730", "5.0.0(a)", true, Verdict::upgrade, ""},
        {"NUV-730", "x", false, Verdict::skipped, "version 'x' not understood"},
        {"NUV-730", "", false, Verdict::skipped, "version '' not understood"},
        {"NUV-730", "x", true, Verdict::upgrade, ""},
        {"NUV-2200", "x", true, Verdict::skipped, "NUV-2200 is not a NUV-730/720"},
    };
    DriverSettings settings;
    settings.family_title = "NUV-730/720";
    settings.family = family_names(settings.family_title);
    for (const Case &c : cases) {
        settings.force = c.force;
        std::string why;
        EXPECT_EQ(judge_device(settings, c.product, c.version, "4.1.12(a)", why), c.verdict)
            << c.product;
        EXPECT_EQ(why, c.reason) << c.product;
    }
    // Without a carried version to compare with, nothing is taken but by
    // --force.
    settings.force = false;
    for (const char *carried : {"", "Ver. 4"}) {
        std::string why;
        EXPECT_EQ(judge_device(settings, "NUV-730", "4.0.3(b)", carried, why), Verdict::skipped)
            << carried;
        EXPECT_NE(why.find("the version the program carries"), std::string::npos) << why;
    }
}

// The confirm screen of a device outside the family: Cancel, and the
// "User Abort" box after it is the expected end; nothing is delivered.
TEST(Driver, ADeviceOutsideTheFamilyIsCancelledOnTheConfirmScreen)
{
    DriverRig rig(Mode::upgrade);
    rig.settings.family_title = "NUV-1200/2200";
    rig.settings.family = family_names(rig.settings.family_title);
    past_address_screen(rig);
    rig.feed({"open 29 103"});
    EXPECT_EQ(rig.feed(confirm_dump(29)), "click 29 2\n");
    rig.feed({"close 29",
              "msgbox 33 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: User Abort\"",
              "exit 0"});
    finish_run(rig.run, 0, false, 2);
    EXPECT_EQ(rig.record.outcome, Outcome::skipped);
    EXPECT_EQ(rig.record.reason, "NUV-730 is not a NUV-1200/2200");
    EXPECT_EQ(rig.record.failure_text, "");
    EXPECT_TRUE(ended_well(rig.record)) << "left alone as it should be";
}

// ---- how a delivery ends ----------------------------------------------------

// A run taken to the upload screen of its delivery.
void to_upload(DriverRig &rig)
{
    past_confirm_screen(rig);
    rig.feed({"close 29", "open 43 105", "open 46 114", "close 46", "open 50 110"}, 2);
}

const std::vector<std::string> kFlashWaitDump = {
    "caption 50 \"Updating Target Firmware to NUV@10.1.0.13\"",
    "control 50 1010 msctls_progress32 \"\" range=0..937 pos=234", "end 50"};
const std::vector<std::string> kHalfUploadDump = {
    "caption 50 \"Uploading Target Firmware to NUV@10.1.0.13 375808/751211 Bytes\"",
    "control 50 1010 msctls_progress32 \"\" range=0..1469 pos=734", "end 50"};
// The upload screen's bar starts over for the flash wait: from its end (the
// last block acknowledged), or short of it (the program gave up).
const char kWholeUpload[] = "range 50 1010 0..937 from=0..1469 at=1469";
const char kUploadCutShort[] = "range 50 1010 0..937 from=0..1469 at=1400";
const char kAbortBox[] =
    "msgbox 60 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: User Abort\"";

struct DeliveryEndCase {
    const char *label;
    const char *end;                 // the upload's end, after half of it; null: none came
    bool flash_polled;               // a dump of the upload screen showed the flash wait
    bool cancel;                     // the person's Cancel, on the upload screen
    std::vector<std::string> after;  // the program's lines after it
    bool signalled;                  // the program was killed (status 137)
    Outcome outcome;
    Stage last_stage;
    int delivered;
};

// An image that went out whole, as the bar's new range tells at once, is
// `delivered` whatever stops the check; an upload cut in the middle, or one
// that ended short, never is: it is `cancelled` or `failed` in the stage the
// device was last seen in, however far the program's own wait got.
TEST(Driver, ADeliveredImageIsNeverCalledCancelled)
{
    const DeliveryEndCase cases[] = {
        {"cancel_in_flash_wait",
         kWholeUpload,
         true,
         true,
         {"close 50", kAbortBox, "exit 0"},
         false,
         Outcome::delivered,
         Stage::flashing,
         1},
        {"kill_in_flash_wait",
         kWholeUpload,
         false,
         false,
         {},
         true,
         Outcome::delivered,
         Stage::flashing,
         1},
        {"cancel_in_upload",
         nullptr,
         false,
         true,
         {"close 50", kAbortBox, "exit 0"},
         false,
         Outcome::cancelled,
         Stage::uploading,
         0},
        {"no_answer_after_flash",
         kWholeUpload,
         false,
         false,
         {"close 50", "open 60 105", "close 60",
          "msgbox 61 42010 \"E\" \"Upgrade Not Verified: No Response From NUV After Upload\"",
          "exit 0"},
         false,
         Outcome::delivered,
         Stage::checking,
         1},
        {"another_version_after_flash",
         kWholeUpload,
         false,
         false,
         {"close 50", "open 60 105", "close 60",
          "msgbox 61 42010 \"E\" \"Upgrade Failed: Version not matching\"", "exit 0"},
         false,
         Outcome::failed,
         Stage::checking,
         1},
        {"upload_incomplete",
         kUploadCutShort,
         true,
         false,
         {"close 50", "msgbox 61 42010 \"E\" \"Upgrade Failed: Firmware Upload Incomplete\"",
          "exit 0"},
         false,
         Outcome::failed,
         Stage::uploading,
         0},
        {"cancel_after_upload_incomplete",
         kUploadCutShort,
         false,
         true,
         {"close 50", kAbortBox, "exit 0"},
         false,
         Outcome::cancelled,
         Stage::uploading,
         0},
        {"kill_after_upload_incomplete",
         kUploadCutShort,
         true,
         false,
         {},
         true,
         Outcome::failed,
         Stage::uploading,
         0},
        // A person's stop on the program's own screens (Escape, a closed
        // window), which nuv-fleet did not ask for: `cancelled` where the
        // device was last seen, and a whole image stays `delivered`.
        {"person_escapes_the_upload",
         nullptr,
         false,
         false,
         {"close 50", kAbortBox, "exit 0"},
         false,
         Outcome::cancelled,
         Stage::uploading,
         0},
        {"person_closes_the_flash_wait",
         kWholeUpload,
         true,
         false,
         {"close 50", kAbortBox, "exit 0"},
         false,
         Outcome::delivered,
         Stage::flashing,
         1},
        // The flash wait's screen without the bar's new range: no delivery.
        {"flash_wait_dump_alone",
         nullptr,
         true,
         false,
         {},
         true,
         Outcome::failed,
         Stage::uploading,
         0},
    };
    for (const DeliveryEndCase &c : cases) {
        SCOPED_TRACE(c.label);
        DriverRig rig(Mode::upgrade);
        to_upload(rig);
        EXPECT_EQ(rig.at(2.3), "dump 50\n");
        rig.feed(kHalfUploadDump, 2.3);
        if (c.end != nullptr)
            rig.feed({c.end}, 2.4);
        if (c.flash_polled) {
            EXPECT_EQ(rig.at(2.6), "dump 50\n");
            rig.feed(kFlashWaitDump, 2.6);
        }
        EXPECT_EQ(outcome_now(rig.record), c.delivered > 0 ? Outcome::delivered : Outcome::none)
            << "while its check runs";
        if (c.cancel) {
            cancel_run(rig.run, "cancelled by the person (Ctrl-C)", true, 2.7);
            EXPECT_EQ(rig.run.outbox, "click 50 2\n");
        }
        rig.feed(c.after, 3);
        finish_run(rig.run, c.signalled ? 137 : 0, c.signalled, 3);
        EXPECT_EQ(rig.record.outcome, c.outcome);
        EXPECT_EQ(rig.record.last_active, c.last_stage);
        EXPECT_EQ(rig.record.deliveries_done, c.delivered);
    }
}

// A person's close of the waiting screen, before any block went out, is a
// stop as Ctrl-C's is: `cancelled` in `waiting`, the program's box kept.
TEST(Driver, APersonsCloseOfTheWaitingScreenIsCancelled)
{
    DriverRig rig(Mode::upgrade);
    past_confirm_screen(rig);
    rig.feed({"close 29", "open 43 105", "open 46 114", "close 46", "close 43", kAbortBox,
              "exit 0"},
             2);
    finish_run(rig.run, 0, false, 3);
    EXPECT_EQ(rig.record.outcome, Outcome::cancelled);
    EXPECT_EQ(rig.record.last_active, Stage::waiting);
    EXPECT_EQ(rig.record.failure_text, "Upgrade Failed: User Abort");
    EXPECT_FALSE(ended_well(rig.record));
}

// A person's key or click on the program's screens: a screen that closes
// without nuv-fleet's answer, a waiting screen that comes before
// nuv-fleet's Upgrade, or the program's "User Abort" after a Cancel
// nuv-fleet did not give. Nothing more is delivered: the next screen with a
// Cancel is cancelled, and the row is `cancelled` by a person in the stage
// the screens showed, or `delivered` when the image had gone out whole.
struct PersonCase {
    const char *label;
    std::vector<std::string> lines;  // after the address screen, or from the start
    std::string commands;            // nuv-fleet's, to the lines
    Outcome outcome;
    Stage last_stage;
    const char *reason;
};

TEST(Driver, APersonsActOnTheScreensCancelsBeforeAnyDelivery)
{
    const std::string abort_box = kAbortBox;
    const PersonCase cases[] = {
        {"confirm_answered_before_its_dump",
         {"open 29 103", "close 29", "open 43 105", "open 46 114", "close 43", abort_box, "exit 0"},
         "dump 29\nclick 43 2\nclick 46 2\npress 60 1\n",
         Outcome::cancelled,
         Stage::confirm,
         "a person answered the confirm screen"},
        {"confirm_answered_with_its_dump_on_the_way",
         {"open 29 103", "close 29", "error \"dump 29: no visible window 29\"", "open 46 114",
          abort_box, "exit 0"},
         "dump 29\nclick 46 2\npress 60 1\n",
         Outcome::cancelled,
         Stage::confirm,
         "a person answered the confirm screen"},
        // The confirm screen came and went between two looks at the desktop.
        {"waiting_screen_before_any_upgrade",
         {"open 46 114", abort_box, "exit 0"},
         "click 46 2\npress 60 1\n",
         Outcome::cancelled,
         Stage::waiting,
         "a person answered the confirm screen"},
        // nuv-fleet left the adapter alone, but a person's Upgrade came
        // first: the program's box after the waiting screen's Cancel is
        // still the one nuv-fleet's Cancel expected.
        {"upgrade_pressed_over_a_skip",
         {"open 29 103", "caption 29 \"Confirm Upgrade to Ver. 4.1.12(a)\"",
          "control 29 1004 Edit \"2.3.0(c)\"", "control 29 1006 Edit \"NUV-2200\"", "end 29",
          "close 29", "error \"click 29 2: no window 29\"", "open 46 114", abort_box, "exit 0"},
         "dump 29\nclick 29 2\nclick 46 2\npress 60 1\n",
         Outcome::cancelled,
         Stage::waiting,
         "a person answered the confirm screen"},
        {"address_screen_answered",
         {"open 1 139", "close 1", "open 5 305", "close 5", "open 15 105", abort_box, "exit 0"},
         "click 1 1\ndump 5\nclick 15 2\npress 60 1\n",
         Outcome::cancelled,
         Stage::starting,
         "a person answered the address screen"},
    };
    for (const PersonCase &c : cases) {
        SCOPED_TRACE(c.label);
        DriverRig rig(Mode::upgrade);
        rig.settings.family = family_names("NUV-730/720");
        rig.settings.family_title = "NUV-730/720";
        if (c.lines[0] != "open 1 139")
            past_address_screen(rig);
        EXPECT_EQ(rig.feed(c.lines, 2), c.commands);
        finish_run(rig.run, 0, false, 3);
        EXPECT_EQ(rig.record.outcome, c.outcome);
        EXPECT_EQ(rig.record.last_active, c.last_stage);
        EXPECT_EQ(rig.record.reason, c.reason);
        EXPECT_EQ(rig.record.deliveries_done, 0);
    }
}

// A person's Cancel on the screens of the delivery, as the program shows
// it (its "User Abort" box) and nuv-fleet's Windows side sees it from
// outside: Escape on the upload screen half way, the flash wait's screen
// closed, the waiting screen closed.
TEST(Driver, APersonsCancelDuringTheDeliveryFollowsTheScreens)
{
    struct Case {
        const char *label;
        std::vector<std::string> lines;  // after the upload screen opened
        Outcome outcome;
        Stage last_stage;
        int delivered;
    };
    const Case cases[] = {
        {"escape_on_the_upload_at_35_percent",
         {"close 50", kAbortBox, "exit 0"},
         Outcome::cancelled,
         Stage::uploading,
         0},
        {"flash_wait_closed",
         {kWholeUpload, "close 50", kAbortBox, "exit 0"},
         Outcome::delivered,
         Stage::flashing,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DriverRig rig(Mode::upgrade);
        to_upload(rig);
        EXPECT_EQ(rig.feed(c.lines, 3), "press 60 1\n");
        finish_run(rig.run, 0, false, 3);
        EXPECT_EQ(rig.record.outcome, c.outcome);
        EXPECT_EQ(rig.record.last_active, c.last_stage);
        EXPECT_EQ(rig.record.deliveries_done, c.delivered);
        EXPECT_EQ(rig.record.reason, "a person cancelled the run on the program's screen");
    }
    DriverRig waiting(Mode::upgrade);
    past_confirm_screen(waiting);
    EXPECT_EQ(waiting.feed({"close 29", "open 46 114", "close 46", kAbortBox, "exit 0"}, 2),
              "press 60 1\n");
    finish_run(waiting.run, 0, false, 3);
    EXPECT_EQ(waiting.record.outcome, Outcome::cancelled);
    EXPECT_EQ(waiting.record.last_active, Stage::waiting);
    EXPECT_EQ(waiting.record.reason, "a person cancelled the run on the program's screen");
}

// Where the end of an upload cannot be seen (the Windows program's bar, from
// outside), the upload is taken as whole when its flash wait begins; the
// program's own word after the flash wait counts it back, and the report
// is written again. In a transition, the first image that went out stays
// delivered.
TEST(Driver, AnUploadTakenAsWholeIsCountedBackWhenTheProgramSaysItWasNot)
{
    const char kIncomplete[] =
        "msgbox 61 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: Firmware Upload "
        "Incomplete\"";
    DriverRig rig(Mode::upgrade);
    to_upload(rig);
    rig.feed({kWholeUpload}, 2.4);
    EXPECT_EQ(outcome_now(rig.record), Outcome::delivered) << "taken as whole meanwhile";
    int milestones = rig.record.milestones;
    rig.feed({"close 50", kIncomplete, "exit 0"}, 33);
    EXPECT_EQ(rig.record.deliveries_done, 0);
    EXPECT_EQ(rig.record.milestones, milestones + 1) << "the report is written again";
    finish_run(rig.run, 0, false, 33);
    EXPECT_EQ(rig.record.outcome, Outcome::failed);
    EXPECT_EQ(rig.record.last_active, Stage::uploading);

    DriverRig transition(Mode::upgrade);
    to_upload(transition);
    transition.feed({kWholeUpload, "close 50", "open 70 114", "close 70", "open 71 110",
                     "range 71 1010 0..937 from=0..1469 at=1469"},
                    34);
    EXPECT_EQ(transition.record.deliveries_done, 2);
    transition.feed({"close 71", kIncomplete, "exit 0"}, 70);
    finish_run(transition.run, 0, false, 70);
    EXPECT_EQ(transition.record.deliveries_done, 1);
    EXPECT_EQ(transition.record.outcome, Outcome::delivered) << "the first image went out whole";
}

// The report is written again at each step a cut run must tell: the start,
// the go-ahead on the confirm screen (the version before is known), the
// upload's start and its end; not at the screens between, nor at each poll
// of the upload screen.
TEST(Driver, MilestonesAreTheStartTheConfirmAndEachUploadsStartAndEnd)
{
    DriverRig rig(Mode::upgrade);
    EXPECT_EQ(rig.record.milestones, 1) << "started";
    past_address_screen(rig);
    rig.feed({"open 29 103"});
    EXPECT_EQ(rig.record.milestones, 1);
    EXPECT_EQ(rig.feed(confirm_dump(29)), "click 29 1\n");
    EXPECT_EQ(rig.record.milestones, 2) << "the device is told to fetch: its version is known";
    rig.feed({"close 29", "open 43 105", "open 46 114", "close 46"}, 2);
    EXPECT_EQ(rig.record.milestones, 2);
    rig.feed({"range 50 1010 0..1469 from=0..100 at=0", "open 50 110"}, 2);
    EXPECT_EQ(rig.record.milestones, 3) << "the upload began";
    rig.at(2.3);
    rig.feed(kHalfUploadDump, 2.3);
    EXPECT_EQ(rig.record.milestones, 3);
    rig.feed({kWholeUpload, kWholeUpload}, 2.4);
    EXPECT_EQ(rig.record.milestones, 4) << "the upload ended, once";
    EXPECT_EQ(rig.record.deliveries_done, 1);
}

// The success screen counts only with the version the program carries on
// it: a phone program checks nothing after the flash.
struct SuccessCase {
    const char *label;
    std::string confirm_caption;
    std::string probe_version;         // what the address screen named
    std::vector<std::string> success;  // the success screen's dump answer
    Outcome outcome;
    const char *reason;
};

TEST(Driver, UpgradedOnlyWithTheCarriedVersionOnTheSuccessScreen)
{
    const std::string kSuccessCaption = "caption 70 \"NUV@10.1.0.13 Upgrade Successful!\"";
    auto shows = [&](const std::string &version) {
        return std::vector<std::string>{kSuccessCaption, "control 70 1004 Edit \"" + version + "\"",
                                        "end 70"};
    };
    const SuccessCase cases[] = {
        {"new_version", "Confirm Upgrade to Ver. 4.1.12(a)", "4.1.12(a)", shows("4.1.12(a)"),
         Outcome::upgraded, ""},
        {"old_version", "Confirm Upgrade to Ver. 4.1.12(a)", "4.1.12(a)", shows("4.0.3(b)"),
         Outcome::unconfirmed, "flashed, but the device reports 4.0.3(b), not 4.1.12(a)"},
        {"another_case", "Confirm Upgrade to Ver. 4.1.12(a)", "4.1.12(a)", shows("4.1.12(A)"),
         Outcome::unconfirmed, "flashed, but the device reports 4.1.12(A), not 4.1.12(a)"},
        {"empty_version", "Confirm Upgrade to Ver. 4.1.12(a)", "4.1.12(a)", shows(""),
         Outcome::unconfirmed,
         "flashed, but the device's version after the flash could not be read"},
        {"screen_gone_before_its_dump",
         "Confirm Upgrade to Ver. 4.1.12(a)",
         "4.1.12(a)",
         {"error \"dump 70: no visible window 70\""},
         Outcome::unconfirmed,
         "flashed, but the device's version after the flash could not be read"},
        {"carried_from_the_address_screen", "Confirm Upgrade", "4.1.12(a)", shows("4.1.12(a)"),
         Outcome::upgraded, ""},
    };
    for (const SuccessCase &c : cases) {
        SCOPED_TRACE(c.label);
        DriverRig rig(Mode::upgrade);
        rig.settings.carried_version = c.probe_version;
        past_address_screen(rig);
        rig.feed({"open 29 103"});
        std::vector<std::string> confirm = confirm_dump(29);
        confirm[0] = "caption 29 \"" + c.confirm_caption + "\"";
        EXPECT_EQ(rig.feed(confirm), "click 29 1\n");
        rig.feed({"close 29", "open 46 114", "close 46", "open 50 110", kWholeUpload, "close 50"},
                 2);
        EXPECT_EQ(rig.feed({"open 70 111"}, 3), "dump 70\n");
        rig.feed(c.success, 3);
        rig.feed({"close 70", "exit 0"}, 3);
        finish_run(rig.run, 0, false, 3);
        EXPECT_EQ(rig.record.outcome, c.outcome);
        EXPECT_EQ(rig.record.reason, c.reason);
        EXPECT_EQ(ended_well(rig.record), c.outcome == Outcome::upgraded);
    }
}

// An earlier run delivered the image and was cut before its check: the
// resume finds the device at the carried version, and the device is
// `upgraded`, from the version it had before that delivery and since that
// run's start, its row marked resumed. One found still at its old version
// is upgraded as any other. Rows another program wrote are not believed.
TEST(Driver, ADeviceDeliveredBeforeAndFoundUpgradedKeepsItsHistory)
{
    RunFacts facts{"NUV-730/720 Firmware Upgrade", "4.1.12(a)", {}};
    DeviceRecord cut;
    cut.entry = {1, "10.1.0.13", false, ""};
    cut.stage = Stage::flashing;
    cut.last_active = Stage::flashing;
    cut.have_info = true;
    cut.product_name = "NUV-730";
    cut.software_version = "4.0.3(b)";
    cut.deliveries = cut.deliveries_done = 1;
    cut.started_at = 0.5;
    cut.started_wall_ms = 1796801715123;
    std::vector<EarlierRow> rows;
    std::string why;
    ASSERT_TRUE(parse_earlier_report(json_report({cut}, Mode::upgrade, facts), rows, why)) << why;
    ASSERT_EQ(rows[0].field("outcome")->text, "delivered");
    RunFacts other = facts;
    other.program = "NUV-1200/2200 Firmware Upgrade";

    struct Case {
        const char *label;
        const RunFacts &written_by;
        const char *version_now;
        Outcome outcome;
        const char *version_before, *version_after;
        bool resumed;
    };
    const Case cases[] = {
        {"found_upgraded", facts, "4.1.12(a)", Outcome::upgraded, "4.0.3(b)", "4.1.12(a)", true},
        {"found_as_it_was", facts, "4.0.3(b)", Outcome::upgraded, "4.0.3(b)", "4.1.12(a)", false},
        {"another_programs_row", other, "4.1.12(a)", Outcome::current, "4.1.12(a)", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<DeviceRecord> listed(1);
        listed[0].entry = {1, "10.1.0.13", false, ""};
        ResumeResult resumed = keep_finished_devices(listed, rows, c.written_by);
        EXPECT_EQ(resumed.kept, 0);
        EXPECT_EQ(resumed.started_before, &c.written_by == &facts ? 1 : 0);
        EXPECT_EQ(listed[0].stage, Stage::queued) << "it runs again";
        DriverRig rig(Mode::upgrade);
        rig.record = listed[0];
        start_run(rig.run, rig.record, rig.settings, 0);
        past_address_screen(rig);
        rig.feed({"open 29 103"});
        std::vector<std::string> confirm = confirm_dump(29);
        confirm[3] = std::string("control 29 1004 Edit \"") + c.version_now + "\"";
        bool current = std::string(c.version_now) == "4.1.12(a)";
        EXPECT_EQ(rig.feed(confirm), current ? "click 29 2\n" : "click 29 1\n");
        if (current) {
            rig.feed({"close 29", kAbortBox, "exit 0"});
        } else {
            rig.feed({"close 29", "open 46 114", "close 46", "open 50 110", kWholeUpload,
                      "close 50", "open 70 111", "caption 70 \"NUV@10.1.0.13 Upgrade Successful!\"",
                      "control 70 1004 Edit \"4.1.12(a)\"", "end 70", "close 70", "exit 0"},
                     2);
        }
        finish_run(rig.run, 0, false, 3);
        EXPECT_EQ(rig.record.outcome, c.outcome);
        std::string row = json_report({rig.record}, Mode::upgrade, facts);
        EXPECT_NE(row.find(std::string("\"version_before\": \"") + c.version_before + "\""),
                  std::string::npos)
            << row;
        if (*c.version_after != '\0') {
            EXPECT_NE(row.find(std::string("\"version_after\": \"") + c.version_after + "\""),
                      std::string::npos)
                << row;
        }
        EXPECT_NE(row.find(c.resumed ? "\"resumed\": true" : "\"resumed\": false"),
                  std::string::npos)
            << row;
        bool earlier_start = row.find("\"started_at\": \"2026-12-09T") != std::string::npos;
        EXPECT_EQ(earlier_start, c.resumed) << row;
        EXPECT_EQ(ended_well(rig.record), true);
    }
}

// An earlier report's row of a device this campaign had started, cut at
// one of its moments, read back as --resume reads it.
struct EarlierStartCase {
    const char *label;
    Outcome outcome;        // the row's; none: `running`
    Stage last_stage;       // the device's last stage then
    const char *version;    // before; null: the page was not read
    int delivered;          // images that went out whole then
    bool carries_earlier;   // the row already carried an earlier start
    bool started;           // --resume takes it as this campaign's start
    Outcome found_current;  // this run finds the device at the carried version
    Outcome not_reached;    // this run does not reach the device
};

std::vector<EarlierRow> earlier_rows(const EarlierStartCase &c, const RunFacts &facts)
{
    DeviceRecord cut;
    cut.entry = {1, "10.1.0.13", false, ""};
    cut.stage = c.outcome == Outcome::none ? c.last_stage : Stage::ended;
    cut.last_active = c.last_stage;
    cut.outcome = c.outcome;
    cut.have_info = c.version != nullptr;
    cut.product_name = "NUV-730";
    cut.software_version = c.version != nullptr ? c.version : "";
    cut.deliveries = cut.deliveries_done = c.delivered;
    cut.started_at = 0.5;
    cut.started_wall_ms = 1796801715123;
    cut.carries_earlier_run = c.carries_earlier;
    if (c.carries_earlier)
        cut.earlier_started_at = "2026-12-09T07:35:15.123Z";
    std::vector<EarlierRow> rows;
    std::string why;
    EXPECT_TRUE(parse_earlier_report(json_report({cut}, Mode::upgrade, facts), rows, why)) << why;
    return rows;
}

// A row that shows this campaign went on past the device's page (running
// at any stage, however far behind the cut left it; delivered; ended badly
// after the delivery or on an earlier start) keeps the version before: a
// device found at the carried version is `upgraded` from it, never
// `current`, and one this run cannot reach (still writing its flash) keeps
// the earlier outcome, its row marked resumed, to be asked again after the
// flash. A row of a device whose page was never read, or that ended before
// any delivery, tells no history: the device is judged as it is found.
TEST(Resume, EveryRowThatShowsTheCampaignsStartKeepsTheDevicesHistory)
{
    const Outcome none = Outcome::none, upgraded = Outcome::upgraded, current = Outcome::current,
                  delivered = Outcome::delivered, failed = Outcome::failed;
    const EarlierStartCase cases[] = {
        {"running_starting", none, Stage::starting, nullptr, 0, false, false, current, failed},
        {"running_confirm", none, Stage::confirm, "4.0.3(b)", 0, false, true, upgraded, failed},
        {"running_waiting", none, Stage::waiting, "4.0.3(b)", 0, false, true, upgraded, failed},
        {"running_uploading", none, Stage::uploading, "4.0.3(b)", 0, false, true, upgraded, failed},
        {"running_flashing", none, Stage::flashing, "4.0.3(b)", 1, false, true, upgraded,
         delivered},
        {"running_checking", none, Stage::checking, "4.0.3(b)", 1, false, true, upgraded,
         delivered},
        {"delivered", delivered, Stage::flashing, "4.0.3(b)", 1, false, true, upgraded, delivered},
        {"cancelled_after_delivery", Outcome::cancelled, Stage::checking, "4.0.3(b)", 0, false,
         true, upgraded, delivered},
        {"failed_before_delivery", failed, Stage::confirm, "4.0.3(b)", 0, false, false, current,
         failed},
        {"failed_on_an_earlier_start", failed, Stage::connecting, "4.0.3(b)", 0, true, true,
         upgraded, failed},
        {"current_then_too", none, Stage::confirm, "4.1.12(a)", 0, false, true, current, failed},
    };
    RunFacts facts{"NUV-730/720 Firmware Upgrade", "4.1.12(a)", {}};
    for (const EarlierStartCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<EarlierRow> rows = earlier_rows(c, facts);
        ASSERT_EQ(rows.size(), 1u);
        for (const char *way : {"found at the carried version", "not reached", "busy fetching"}) {
            SCOPED_TRACE(way);
            bool reached = std::string(way) == "found at the carried version";
            bool busy = std::string(way) == "busy fetching";
            std::vector<DeviceRecord> listed(1);
            listed[0].entry = {1, "10.1.0.13", false, ""};
            ResumeResult resumed = keep_finished_devices(listed, rows, facts);
            EXPECT_EQ(resumed.kept, 0);
            EXPECT_EQ(resumed.started_before, c.started ? 1 : 0);
            ASSERT_EQ(listed[0].stage, Stage::queued) << "it runs again";
            if (c.started) {
                // Until it runs again, its row is the earlier one.
                std::string waiting = json_report(listed, Mode::upgrade, facts);
                EXPECT_NE(waiting.find(std::string("\"version_before\": \"") + c.version + "\""),
                          std::string::npos)
                    << waiting;
                EXPECT_NE(waiting.find("\"outcome\": \"" + rows[0].field("outcome")->text + "\""),
                          std::string::npos)
                    << waiting;
                EXPECT_NE(waiting.find("\"resumed\": true"), std::string::npos) << waiting;
            }
            DriverRig rig(Mode::upgrade);
            rig.settings.carried_version = "4.1.12(a)";
            rig.record = listed[0];
            start_run(rig.run, rig.record, rig.settings, 0);
            past_address_screen(rig);
            if (reached) {
                rig.feed({"open 29 103"});
                std::vector<std::string> confirm = confirm_dump(29);
                confirm[3] = "control 29 1004 Edit \"4.1.12(a)\"";
                EXPECT_EQ(rig.feed(confirm), "click 29 2\n") << "nothing is delivered again";
                rig.feed({"close 29", kAbortBox, "exit 0"});
            } else if (busy) {
                // Still at its old version, busy with the earlier run's
                // fetch: it ignores the command and fetches nothing.
                rig.feed({"open 29 103"});
                EXPECT_EQ(rig.feed(confirm_dump(29)), "click 29 1\n");
                rig.feed({"close 29", "open 43 105", "open 46 114"}, 2);
                EXPECT_EQ(rig.at(123), "click 46 2\n");
                rig.feed({"close 46", "close 43", kAbortBox, "exit 0"}, 124);
            } else {
                rig.feed({"open 3 105", "close 3",
                          "msgbox 60 42010 \"NUV Firwmare Upgrade Error\" \"Upgrade Failed: No "
                          "Response From NUV\"",
                          "exit 1"});
            }
            finish_run(rig.run, reached ? 0 : 1, false, 3);
            Outcome want = reached ? c.found_current : c.not_reached;
            EXPECT_EQ(rig.record.outcome, want) << outcome_name(rig.record.outcome);
            std::string row = json_report({rig.record}, Mode::upgrade, facts);
            bool history = c.started && (want == upgraded || !reached);
            EXPECT_EQ(row.find("\"resumed\": true") != std::string::npos, history) << row;
            if (history) {
                EXPECT_NE(row.find(std::string("\"version_before\": \"") + c.version + "\""),
                          std::string::npos)
                    << row;
                EXPECT_NE(row.find("\"started_at\": \"2026-12-09T"), std::string::npos) << row;
            }
            EXPECT_EQ(rig.run.rerun, c.started && !reached ? Rerun::after_flash : Rerun::none);
        }
    }
}

// While the waiting or upload screen shows a delivery, the command's own
// connecting screen beside it is no device silence; once the delivery's
// screens have closed, a request counts again from then.
TEST(Driver, TheConnectLimitWaitsOutADelivery)
{
    DriverRig rig(Mode::upgrade);
    rig.settings.limits.connect = 5;
    past_confirm_screen(rig);
    // The command's connecting screen opens at 1 s and stays up.
    rig.feed({"close 29", "open 43 105", "open 46 114"}, 1);
    EXPECT_EQ(rig.at(9), "") << "the device waits to fetch";
    rig.feed({"close 46", "open 50 110"}, 9);
    rig.feed({kWholeUpload}, 13);
    rig.at(14);
    rig.feed(kFlashWaitDump, 14);
    EXPECT_EQ(rig.at(15), "dump 50\n") << "no Cancel while the upload screen is up";
    rig.feed({"close 50"}, 16);
    EXPECT_EQ(rig.at(20.5), "") << "counted from the end of the delivery";
    EXPECT_EQ(rig.at(21.5), "click 43 2\n");
    EXPECT_EQ(rig.record.reason, "after the delivery, the device did not answer within 5 s");
}

// ---- the reports -----------------------------------------------------------

std::vector<DeviceRecord> sample_records()
{
    DeviceRecord a;
    a.entry = {2, "10.1.0.13", false, ""};
    a.have_info = true;
    a.product_name = "NUV \"730\", \\ \x1b[31m\xe9";
    a.software_version = "4.0.3(b)";
    a.serial_number = "FM5000123456";
    a.have_version_after = true;
    a.version_after = "4.1.12(a)";
    a.outcome = Outcome::upgraded;
    a.seconds = 3.25;
    a.pc_address = "10.1.0.2";
    DeviceRecord b;
    b.entry = {3, "10.1.0.14", true, "pw"};
    b.outcome = Outcome::failed;
    b.failure_caption = "NUV Firwmare Upgrade Error";
    b.failure_text = "Upgrade Not Verified: No Response\r\n\r\nline two";
    b.seconds = 1;
    b.pc_address = "192.168.5.20";
    DeviceRecord c;
    c.entry = {5, "10.1.0.15", false, ""};
    c.outcome = Outcome::not_started;
    c.stage = Stage::ended;
    return {a, b, c};
}

TEST(Report, JsonReadsBackWithEveryTextIntact)
{
    std::string text = json_report(sample_records(), Mode::upgrade);
    simtest::Json doc;
    ASSERT_TRUE(simtest::parse_json(text, doc)) << text;
    ASSERT_EQ(doc.type, simtest::Json::Type::array);
    ASSERT_EQ(doc.items.size(), 3u);
    // Bytes above 0x7F stand for the Latin-1 characters the program shows
    // (\u00e9); this reader gives such an escape back as the one byte.
    EXPECT_NE(text.find("\\u001b[31m\\u00e9"), std::string::npos) << text;
    EXPECT_EQ(doc.items[0]["product_name"].text, "NUV \"730\", \\ \x1b[31m\xe9");
    EXPECT_EQ(doc.items[0]["version_after"].text, "4.1.12(a)");
    EXPECT_EQ(doc.items[0]["seconds"].number, 3.25);
    EXPECT_EQ(doc.items[1]["failure_text"].text,
              "Upgrade Not Verified: No Response\r\n\r\nline two");
    EXPECT_EQ(doc.items[1]["product_name"].type, simtest::Json::Type::null);
    EXPECT_EQ(doc.items[2]["outcome"].text, "not started");
    EXPECT_EQ(doc.items[2]["seconds"].type, simtest::Json::Type::null);
    EXPECT_EQ(doc.items[0]["pc_address"].text, "10.1.0.2");
    EXPECT_EQ(doc.items[1]["pc_address"].text, "192.168.5.20");
    EXPECT_EQ(doc.items[2]["pc_address"].type, simtest::Json::Type::null) << "never started";
    EXPECT_EQ(json_report({}, Mode::inventory), "[]\n");
}

// What a hostile page puts in a device's texts: a title set (OSC ... BEL),
// the screen erased (CSI 2J), a cursor move as a C1 byte and as its UTF-8
// form, an OSC in UTF-8, a right-to-left override, a semicolon and a
// formula behind it.
constexpr const char kHostile[] =
    "4.1.12(a)\x1b]0;OWNED\x07\x1b[2J\x9b"
    "1A\xc2\x9b"
    "2J\xc2\x9d"
    "0;T\x07\xe2\x80\xae"
    "x;=cmd|' /C calc'!A0";
// The same as every writer for people shows it, and as a CSV cell holds it.
constexpr const char kHostileShown[] =
    "4.1.12(a)\\x1B]0;OWNED\\x07\\x1B[2J\\x9B1A\\u009B2J\\u009D0;T\\x07\\u202Ex;=cmd|' /C calc'!A0";
constexpr const char kHostileInCsv[] =
    "4.1.12(a)\\x1B]0;OWNED\\x07\\x1B[2J\\x9B1A\\u009B2J\\u009D0;T\\x07\\u202Ex;'=cmd|' /C "
    "calc'!A0";

DeviceRecord hostile_record(Outcome outcome)
{
    DeviceRecord r;
    r.entry = {7, "10.1.0.66", false, ""};
    r.stage = Stage::ended;
    r.outcome = outcome;
    r.have_info = true;
    r.product_name = r.serial_number = r.mac_address = r.hardware_version = kHostile;
    r.software_version = kHostile;
    r.have_version_after = true;
    r.version_after = kHostile;
    r.failure_text = kHostile;
    r.reason = kHostile;
    r.judgment = kHostile;
    r.seconds = 2;
    r.started_at = 0;
    return r;
}

// Every line of `text` shows what it holds: nothing in it would steer a
// terminal (the line breaks between lines aside).
void expect_every_line_visible(const std::string &text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // a CSV's record ends in CR LF
        EXPECT_FALSE(has_hidden_characters(line)) << line;
        at = end + 1;
    }
}

TEST(Report, NoWriterForPeopleSendsADevicesControls)
{
    for (Outcome outcome : {Outcome::upgraded, Outcome::failed, Outcome::read}) {
        SCOPED_TRACE(outcome_name(outcome));
        std::vector<DeviceRecord> records = {hostile_record(outcome)};
        for (Mode mode : {Mode::upgrade, Mode::inventory}) {
            std::string table = results_table(records, mode);
            expect_every_line_visible(table);
            EXPECT_NE(table.find(kHostileShown), std::string::npos) << table;
        }
        std::string row = view_row(records[0], 3);
        expect_every_line_visible(row);
        EXPECT_NE(row.find(kHostileShown), std::string::npos) << row;
        // A running device's row shows its product and version too.
        records[0].stage = Stage::confirm;
        expect_every_line_visible(view_row(records[0], 3));
    }
    std::string table = results_table(sample_records(), Mode::upgrade);
    EXPECT_NE(table.find("failed: Upgrade Not Verified: No Response\n"), std::string::npos)
        << "the first line of a failure text" << table;
    EXPECT_NE(table.find("10.1.0.14  192.168.5.20"), std::string::npos)
        << "each device's PC address beside its own" << table;
}

// ---- the CSV ----------------------------------------------------------------

// The cells of `text` as a spreadsheet splits them at `separator`: a quote
// opens a quoted field only at a field's start ("" inside it for a quote),
// anywhere else it is a character; a line break ends a record outside
// quotes, CR LF as LF.
std::vector<std::vector<std::string>> spreadsheet_cells(const std::string &text, char separator)
{
    std::vector<std::vector<std::string>> records(1);
    std::string cell;
    bool quoted = false, at_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (c == separator || c == '\n') {
            records.back().push_back(cell);
            cell.clear();
            at_start = true;
            if (c == '\n')
                records.emplace_back();
        } else {
            cell += c;
            at_start = false;
        }
    }
    if (records.back().empty() && cell.empty())
        records.pop_back();
    return records;
}

// Whether a spreadsheet would run the cell: it begins with = + - @, a tab
// or CR, blanks before it or not.
bool runs_as_formula(const std::string &cell)
{
    std::size_t at = cell.find_first_not_of(' ');
    return at != std::string::npos && std::string("=+-@\t\r").find(cell[at]) != std::string::npos;
}

TEST(Report, CsvQuotesAsRfc4180AndNoCellRunsAsAFormula)
{
    struct Case {
        const char *text, *field;
    };
    const Case kCases[] = {
        {"plain", "plain"},
        {"4.1.12(a)", "4.1.12(a)"},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        // What a spreadsheet would run as a formula opens as text.
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"  =1", "\"  '=1\""},
        // Split at ';', ',' or tabs (no quote counts in the middle of a
        // line), each piece is a cell of its own, its blanks and quotes
        // taken off: none may start a formula either.
        {"x;=cmd|' /C calc'!A0", "\"x;'=cmd|' /C calc'!A0\""},
        {"a;b; @SUM(1);-2", "\"a;b; '@SUM(1);'-2\""},
        {"a;\"=b\"", "\"a;\"\"'=b\"\"\""},
        {"x;\"=1+1;", "\"x;\"\"'=1+1;\""},
        {"a, \" +1,\t-2", "\"a, \"\" '+1,'\t'-2\""},
        {"a\r\n=1", "\"a\r\n'=1\""},
        {"a; b", "\"a; b\""},
        {"1-2=3", "1-2=3"},
        {"tab\there", "\"tab\there\""},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

TEST(Report, ACsvReportSplitsAtCommasAndAtSemicolonsWithoutAFormulaCell)
{
    std::vector<DeviceRecord> records = sample_records();
    records.push_back(hostile_record(Outcome::failed));
    for (Mode mode : {Mode::upgrade, Mode::inventory}) {
        std::string csv = csv_report(records, mode);
        expect_every_line_visible(csv);
        std::vector<std::vector<std::string>> by_comma = spreadsheet_cells(csv, ',');
        std::vector<std::vector<std::string>> by_semicolon = spreadsheet_cells(csv, ';');
        ASSERT_EQ(by_comma.size(), records.size() + 1) << csv;
        ASSERT_EQ(by_semicolon.size(), by_comma.size()) << "a record for each, either way";
        for (std::size_t i = 0; i < by_comma.size(); ++i) {
            EXPECT_EQ(by_comma[i].size(), by_comma[0].size()) << csv;
            for (const auto *cells : {&by_comma[i], &by_semicolon[i]})
                for (const std::string &cell : *cells)
                    EXPECT_FALSE(runs_as_formula(cell)) << cell;
        }
        // The hostile device's texts, visible, in their columns.
        for (const char *column : {"product_name", "serial_number", "failure_text", "reason"}) {
            auto at = std::find(by_comma[0].begin(), by_comma[0].end(), column);
            ASSERT_NE(at, by_comma[0].end()) << column;
            EXPECT_EQ(by_comma.back()[static_cast<std::size_t>(at - by_comma[0].begin())],
                      kHostileInCsv)
                << column;
        }
    }
    std::string csv = csv_report(sample_records(), Mode::inventory);
    std::string header =
        "line,address,product_name,serial_number,mac_address,software_version,"
        "hardware_version,outcome,failure_caption,failure_text,reason,started,"
        "seconds,pc_address,judgment,started_at,ended_at,program,firmware_version,resumed,"
        "program_path\r\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    EXPECT_NE(csv.find(
                  "\r\n2,10.1.0.13,\"NUV \"\"730\"\", \\ \\x1B[31m\\xE9\",FM5000123456,,4.0.3(b),"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find(",Upgrade Not Verified: No Response\\x0D\\x0A\\x0D\\x0Aline two,"),
              std::string::npos)
        << csv;
}

// ---- JSON and numbers -------------------------------------------------------

// Every text nuv-fleet writes comes back from the resume reader as it was,
// whatever its bytes; the rows of an earlier report kept for devices not
// in the list come back too, marked as resumed.
TEST(Report, JsonRoundTripsThroughTheResumeReader)
{
    std::string every_byte;
    for (int b = 1; b < 256; ++b)
        every_byte += static_cast<char>(b);
    std::vector<DeviceRecord> records = {hostile_record(Outcome::upgraded),
                                         hostile_record(Outcome::failed)};
    records[1].entry.address = "10.1.0.67";
    records[1].product_name = every_byte;
    records[1].failure_text = std::string("nul\0inside", 10);
    RunFacts facts{"NUV-730/720 Firmware Upgrade", kHostile, {}};
    std::vector<EarlierRow> rows;
    std::string why;
    ASSERT_TRUE(parse_earlier_report(json_report(records, Mode::upgrade, facts), rows, why)) << why;
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const DeviceRecord &r = records[i];
        for (auto [name, text] : {std::pair{"product_name", r.product_name},
                                  {"serial_number", r.serial_number},
                                  {"version_after", r.version_after},
                                  {"failure_text", r.failure_text},
                                  {"reason", r.reason},
                                  {"firmware_version", facts.firmware_version}}) {
            ASSERT_NE(rows[i].field(name), nullptr) << name;
            EXPECT_EQ(rows[i].field(name)->text, text) << name;
        }
    }
    // The same rows kept as an earlier report's, written and read again.
    RunFacts with_kept = facts;
    with_kept.kept_rows = rows;
    std::vector<EarlierRow> again;
    std::string json = json_report({}, Mode::upgrade, with_kept);
    ASSERT_TRUE(parse_earlier_report(json, again, why)) << why << json;
    ASSERT_EQ(again.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(again[i].fields.size(), rows[i].fields.size());
        for (std::size_t k = 0; k < rows[i].fields.size(); ++k) {
            const EarlierField &was = rows[i].fields[k], &now = again[i].fields[k];
            EXPECT_EQ(now.name, was.name);
            if (was.name == "resumed") {
                EXPECT_EQ(now.text, "true");
                continue;
            }
            EXPECT_EQ(now.kind, was.kind) << was.name;
            EXPECT_EQ(now.text, was.text) << was.name;
        }
    }
    // A kept row appends "resumed" when it had none.
    EarlierRow bare;
    bare.fields = {{EarlierField::Kind::text, "address", "10.9.9.9"},
                   {EarlierField::Kind::text, "outcome", "failed"}};
    with_kept.kept_rows = {bare};
    EXPECT_EQ(json_report({}, Mode::upgrade, with_kept),
              "[\n  {\"address\": \"10.9.9.9\", \"outcome\": \"failed\", \"resumed\": true}\n]\n");
    std::string csv = csv_report({}, Mode::upgrade, with_kept);
    EXPECT_NE(csv.find("\r\n,10.9.9.9,,,,,,,failed,,,,,,,,,,,,true,,,\r\n"), std::string::npos)
        << csv;
}

// A number JSON cannot hold is never written: infinite and NaN times are
// unknown (null, an empty cell); a huge one is written in exponent form,
// which the resume reader takes back.
TEST(Report, EveryNumberWrittenIsOneJsonHolds)
{
    const double kSeconds[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               1e300,
                               -1e300,
                               3.25,
                               1e15};
    std::vector<DeviceRecord> records;
    for (double seconds : kSeconds) {
        DeviceRecord r = sample_records()[0];
        r.entry.address = "10.1.0." + std::to_string(records.size() + 1);
        r.seconds = seconds;
        r.started_at = seconds;
        records.push_back(r);
    }
    std::string json = json_report(records, Mode::upgrade);
    simtest::Json doc;
    ASSERT_TRUE(simtest::parse_json(json, doc)) << json;
    std::vector<EarlierRow> rows;
    std::string why;
    ASSERT_TRUE(parse_earlier_report(json, rows, why)) << why;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(kSeconds[i]);
        const simtest::Json &seconds = doc.items[i]["seconds"];
        if (!std::isfinite(kSeconds[i])) {
            EXPECT_EQ(seconds.type, simtest::Json::Type::null);
            EXPECT_EQ(doc.items[i]["started"].type, simtest::Json::Type::null);
        } else {
            EXPECT_EQ(seconds.number, kSeconds[i]);
            EXPECT_EQ(std::strtod(rows[i].field("seconds")->text.c_str(), nullptr), kSeconds[i]);
        }
    }
    std::vector<std::vector<std::string>> csv =
        spreadsheet_cells(csv_report(records, Mode::upgrade), ',');
    auto seconds_column = std::find(csv[0].begin(), csv[0].end(), "seconds") - csv[0].begin();
    EXPECT_EQ(csv[1][seconds_column], "");
    EXPECT_EQ(csv[3][seconds_column], "");
    EXPECT_EQ(csv[4][seconds_column], "1.0000000000000001e+300");
    EXPECT_EQ(csv[6][seconds_column], "3.250");
    expect_every_line_visible(results_table(records, Mode::upgrade));
}

TEST(Report, TheFormatFollowsTheExtension)
{
    EXPECT_EQ(report_format("out/r.JSON"), ReportFormat::json);
    EXPECT_EQ(report_format("r.csv"), ReportFormat::csv);
    EXPECT_EQ(report_format("r.txt"), ReportFormat::none);
    EXPECT_EQ(report_format(".csv"), ReportFormat::none);
}

// ---- discover's sorting -----------------------------------------------------

TEST(Discover, ANuvNamesTheProductOfAFamilyTheUpgradersKnow)
{
    struct Case {
        const char *product;
        bool known;
    };
    const Case kCases[] = {
        {"NUV-730", true},         {"nuv-720", true},      {" NUV-2200\t", true},
        {"NUV-1200", true},        {"NUV8000", true},      {"NUV-8000", true},
        {"NUV-640", true},         {"Quorvix DAX2", true}, {"Quorvix DAX2T", true},
        {"NUV-730/720", false},    {"LaserJet", false},    {"NUV-730 Pro", false},
        {"NUV-7300", false},       {"ODM-Product", false}, {"", false},
        {"NUV-730\x1b[2J", false},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(is_known_product(c.product), c.known) << c.product;
}

DeviceRecord answered(const std::string &address, const std::string &product,
                      const std::string &version)
{
    DeviceRecord r;
    r.entry = {1, address, false, ""};
    r.stage = Stage::ended;
    r.outcome = Outcome::read;
    r.have_info = true;
    r.product_name = product;
    r.software_version = version;
    r.hardware_version = "2.0";
    return r;
}

// A printer's page has the labels too: it is another web server, shown
// with what it claims to be, and never in the list.
TEST(Discover, APageOfAnotherProductIsNoNuvAndIsShownForWhatItClaims)
{
    std::vector<DeviceRecord> all = {
        answered("10.1.0.2", "NUV-730", "4.0.3(b)"),
        answered("10.1.0.3", "LaserJet", "20230101"),
        answered("10.1.0.4", "NUV-730", ""),
        answered("10.1.0.5", kHostile, kHostile),
        answered("10.1.0.6", "", ""),
        answered("10.1.0.7", "NUV-720", kHostile),
    };
    all[4].have_info = false;
    DeviceRecord protected_one;
    protected_one.entry = {1, "10.1.0.8", false, ""};
    protected_one.stage = Stage::ended;
    protected_one.outcome = Outcome::password_needed;
    all.push_back(protected_one);
    // A host that took the connection and never answered.
    DeviceRecord silent = protected_one;
    silent.entry.address = "10.1.0.9";
    silent.outcome = Outcome::no_answer;
    all.push_back(silent);
    const Found kKinds[] = {Found::nuv,   Found::other, Found::other,           Found::other,
                            Found::other, Found::nuv,   Found::password_needed, Found::no_answer};
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(found_kind(all[i]), kKinds[i]) << all[i].entry.address;

    std::string list = found_list(all);
    expect_every_line_visible(list);
    EXPECT_EQ(list,
              "# NUV devices found by nuv-fleet discover\n"
              "10.1.0.2  # NUV-730 4.0.3(b)\n"
              "10.1.0.7  # NUV-720 " +
                  std::string(kHostileShown) +
                  "\n"
                  "10.1.0.8  # password needed\n");
    std::string table = found_table(all);
    expect_every_line_visible(table);
    EXPECT_NE(table.find("10.1.0.3  LaserJet"), std::string::npos) << table;
    EXPECT_NE(table.find("not a NUV"), std::string::npos) << table;
    EXPECT_NE(table.find(std::string("10.1.0.5  ") + kHostileShown), std::string::npos) << table;
    EXPECT_EQ(table.find("10.1.0.6"), std::string::npos) << "a page that names nothing is counted";
    EXPECT_NE(table.find("10.1.0.8  -"), std::string::npos) << table;
    std::size_t silent_row = table.find("10.1.0.9  -");
    ASSERT_NE(silent_row, std::string::npos) << table;
    std::string row = table.substr(silent_row, table.find('\n', silent_row) - silent_row);
    EXPECT_EQ(row.substr(row.size() - 9), "no answer") << row;
    EXPECT_EQ(discover_summary(30, all),
              "30 addresses: 3 NUV devices (1 needs a password), 4 other web servers, 1 with no "
              "answer, 22 without one");
    // The report holds the devices found, each with what was found; the
    // password one is no failure.
    std::vector<DeviceRecord> found = found_devices(all);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].found, "NUV");
    EXPECT_EQ(found[2].found, "password needed");
    EXPECT_EQ(found[2].judgment, "password needed");
    std::string json = json_report(found, Mode::discover);
    EXPECT_NE(json.find("\"outcome\": \"password needed\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"found\": \"password needed\"}"), std::string::npos) << json;
    EXPECT_EQ(json.find("failed"), std::string::npos) << json;
}

// ---- files written as root --------------------------------------------------

std::string bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own under the system's temporary folder for one test,
// removed with what it holds at the test's end.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        std::error_code error;
        auto base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && path.empty() && !error; ++attempt) {
            auto name = base / ("fleet-parts-" + std::to_string(std::rand()) + "-" +
                                std::to_string(attempt));
            if (std::filesystem::create_directory(name, error))
                path = name.string();
        }
    }
    ~ScratchDir()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove_all(path, error);
    }
};

// The password is hidden as the type command quotes it, and only there.
TEST(Transcript, APasswordNeverReachesALog)
{
    EXPECT_EQ(masked("type 18 1005 \"s3 \\\"x\\\"\"", "\"s3 \\\"x\\\"\""),
              "type 18 1005 \"********\"");
    EXPECT_EQ(masked("click 18 1", "\"s3\""), "click 18 1");
    EXPECT_EQ(masked("a \"pw\" b \"pw\"", "\"pw\""), "a \"********\" b \"********\"");
    EXPECT_EQ(masked("anything", ""), "anything");
    EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00.000Z");
    // Checked against date(1): `date -u -d @1796801715`, `date -u -d @951782400`.
    EXPECT_EQ(utc_timestamp(1796801715123), "2026-12-09T07:35:15.123Z");
    EXPECT_EQ(utc_timestamp(951782400999), "2000-02-29T00:00:00.999Z");
}

// A log is read with cat: a device's text in the program's standard error
// or in nuv-fleet's notes is shown, not sent; the password stays hidden.
TEST(Transcript, ALogShowsADevicesTextsAndHidesThePassword)
{
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    Transcript t;
    std::string why;
    ASSERT_TRUE(open_transcript(t, scratch.path, "1-10.1.0.66.log", "s3\x1b", why)) << why;
    transcript_lines(t, "> ", "type 18 1005 " + protocol_quote("s3\x1b"));
    transcript_lines(t, "= ", std::string("skipped: ") + kHostile + " is not a NUV-730/720");
    transcript_errors(t, std::string("warning: ") + kHostile + "\r\nlast words " + kHostile);
    close_transcript(t);
    std::string log = bytes_of(t.path);
    expect_every_line_visible(log);
    EXPECT_NE(log.find(std::string("= skipped: ") + kHostileShown + " is not"), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("! warning: ") + kHostileShown + "\\x0D\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("! last words ") + kHostileShown + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("> type 18 1005 \"********\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3"), std::string::npos) << log;
}

// The names a log or report takes beside one already there: the number goes
// before the extension of the name's last part, never into a folder's name
// or over a hidden file's whole name; a Windows path splits at either
// separator.
TEST(PrivateNames, TheNumberGoesBeforeTheExtensionOfTheLastPart)
{
    struct Case {
        const char *path;
        int attempt;
        const char *separators;
        const char *name;
    };
    constexpr Case cases[] = {
        {"logs/3-10.1.0.13.log", 1, "/", "logs/3-10.1.0.13.log"},
        {"logs/3-10.1.0.13.log", 2, "/", "logs/3-10.1.0.13-2.log"},
        {"report", 3, "/", "report-3"},
        {"run.d/report", 2, "/", "run.d/report-2"},
        {"run.d/.report", 2, "/", "run.d/.report-2"},
        {".report.json", 2, "/", ".report-2.json"},
        {"run.d\\report", 2, "/", "run-2.d\\report"},
        {"run.d\\report", 2, "/\\", "run.d\\report-2"},
        {"C:\\runs\\up.csv", 12, "/\\", "C:\\runs\\up-12.csv"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fleet::numbered_name(c.path, c.attempt, c.separators), c.name)
            << c.path << " attempt " << c.attempt;
    EXPECT_EQ(fleet::temporary_name("up.json", 1), "up.json.part");
    EXPECT_EQ(fleet::temporary_name("up.json", 4), "up.json.part-4");
}

// A password read from either source: the source is named in a refusal,
// an interrupted reading gives nothing, a good one is taken whole.
TEST(Secret, APasswordIsJudgedTheSameFromEitherSource)
{
    struct Case {
        const char *answer;
        const char *source;
        bool interrupted;
        fleet::SecretResult result;
        const char *why;
    };
    const Case cases[] = {
        {"s3cret", "NUV_FLEET_PASSWORD", false, fleet::SecretResult::taken, ""},
        {"s3cret", "--ask-password", true, fleet::SecretResult::interrupted,
         "interrupted: nothing was started"},
        {"", "--ask-password", false, fleet::SecretResult::bad,
         "--ask-password: the password is empty"},
        {"a\tb", "NUV_FLEET_PASSWORD", false, fleet::SecretResult::bad,
         "NUV_FLEET_PASSWORD: the password holds a control character"},
    };
    for (const Case &c : cases) {
        std::string password = "unchanged", why;
        EXPECT_EQ(fleet::take_password(c.answer, c.source, c.interrupted, password, why), c.result)
            << c.answer;
        EXPECT_EQ(why, c.why) << c.answer;
        EXPECT_EQ(password, c.result == fleet::SecretResult::taken ? c.answer : "unchanged")
            << c.answer;
    }
}

}  // namespace
