// tests/fleet/test_device_list.cpp: the list of devices (fleet/device_list)
// as a spreadsheet writes it, in UTF-8 or UTF-16, and nuv-fleet's own CSV
// reports read back as lists.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/device_list.h"
#include "fleet/device_record.h"
#include "fleet/report.h"
#include "tests/fleet/utf16_sample.h"

namespace fleet {
namespace {

using fleettest::utf16;

struct SheetCase {
    const char *label;
    std::string text;
    std::vector<DeviceEntry> devices;
    std::vector<std::string> problems;
};

// What a spreadsheet saves: a byte-order mark, a header naming the columns
// in any case and order, columns of its own, rows of empty cells, a '#' in
// a cell it does not quote; and the messages about a field with what shows
// nothing written out.
TEST(SpreadsheetList, TakesTheColumnsItsHeaderNames)
{
    const SheetCase cases[] = {
        {"byte_order_mark_and_header",
         "\xEF\xBB\xBF"
         "Address,Password\r\n10.1.0.13,\r\n10.1.0.14,pw\r\n",
         {{2, "10.1.0.13", false, ""}, {3, "10.1.0.14", true, "pw"}},
         {}},
        {"columns_in_another_order",
         "Name,PASSWORD,Room,address\nDesk 1,pw,2,10.1.0.13\n\"Desk, 2\",,3,10.1.0.14\n,,,\n",
         {{2, "10.1.0.13", true, "pw"}, {3, "10.1.0.14", false, ""}},
         {}},
        {"a_hash_in_a_cell",
         "address,password\n10.1.0.13,pa#ss\n# a comment\n  # another\n10.1.0.14,\"#x\"\n",
         {{2, "10.1.0.13", true, "pa#ss"}, {5, "10.1.0.14", true, "#x"}},
         {}},
        {"address_alone", "address\n10.1.0.13\n", {{2, "10.1.0.13", false, ""}}, {}},
        {"a_hash_inside_a_field_of_any_list",
         "10.1.0.13 pa#ss#  # the lobby\n10.1.0.14,#not-a-password\n",
         {{1, "10.1.0.13", true, "pa#ss#"}, {2, "10.1.0.14", false, ""}},
         {}},
        {"blanks_header_keeps_comments",
         "address password\n10.1.0.13 pw # the lobby\n",
         {{2, "10.1.0.13", true, "pw"}},
         {}},
        {"no_header",
         "Name,Room\n",
         {},
         {"l.csv:1: '***' is not an IPv4 address (four numbers 0-255 with dots, no leading "
          "zeros); *** stands for the rest, which may be a password"}},
        {"a_column_twice",
         "address,Address\n10.1.0.13,10.1.0.14\n",
         {},
         {"l.csv:1: the header names the column 'address' twice"}},
        {"a_row_without_its_address",
         "password,address\npw\n",
         {},
         {"l.csv:2: no address in the column 'address' (column 2)"}},
        {"what_shows_nothing_is_shown",
         "10.1.0.13\n\xE2\x80\x8B"
         "10.1.0.14\n\xEF\xBB\xBF"
         "10.1.0.15\n",
         {},
         {"l.csv:2: '\\u200B10.1.0.14' is not an IPv4 address",
          "l.csv:3: '\\uFEFF10.1.0.15' is not an IPv4 address"}},
        // A European spreadsheet's "CSV": ';' between cells, a comma in a
        // cell left as it is.
        {"semicolons_header",
         "Room;Address;Password\r\nHall 1;10.1.0.13;pa,ss w\r\n\"Desk; 2\";10.1.0.14;\r\n;;\r\n"
         "Hall 3 ; 10.1.0.15 ; \"x;y\" # the lobby\r\n",
         {{2, "10.1.0.13", true, "pa,ss w"},
          {3, "10.1.0.14", false, ""},
          {5, "10.1.0.15", true, "x;y"}},
         {}},
        // "Text (tab delimited)": a cell may hold blanks, or nothing.
        {"tabs_header",
         "Room\tAddress\tPassword\nMain hall\t10.1.0.13\tp w\n\t10.1.0.14\t\n",
         {{2, "10.1.0.13", true, "p w"}, {3, "10.1.0.14", false, ""}},
         {}},
        {"lone_carriage_returns",
         "address,password\r10.1.0.13,pw\r\r10.1.0.14\r\n10.1.0.15\n",
         {{2, "10.1.0.13", true, "pw"}, {4, "10.1.0.14", false, ""}, {5, "10.1.0.15", false, ""}},
         {}},
        {"utf16_little_endian",
         utf16(
             "Salle;Address;Password\r\nSalle \xC3\xA9t\xC3\xA9;10.1.0.13;mot\xF0\x9F\x98\x80\r\n",
             true),
         {{2, "10.1.0.13", true, "mot\xF0\x9F\x98\x80"}},
         {}},
        {"utf16_big_endian",
         utf16("Address\tPassword\n10.1.0.13\t\xE2\x82\xAC uro\n", false),
         {{2, "10.1.0.13", true, "\xE2\x82\xAC uro"}},
         {}},
        // Refused once for the file, saying how to save it.
        {"utf16_without_its_mark",
         utf16("address\n10.1.0.13\n", true).substr(2),
         {},
         {"l.csv:1: the file holds a NUL byte: it is no text, or UTF-16 without its byte-order "
          "mark; save it as UTF-8 (in a spreadsheet: \"CSV UTF-8\"; in Notepad: the encoding "
          "\"UTF-8\")"}},
        {"utf16_cut_short",
         utf16("address\n10.1.0.13\n", true) + "1",
         {},
         {"l.csv: UTF-16 (\"Unicode\") that breaks off at byte 38; save it as UTF-8"}},
        {"utf16_lone_surrogate",
         utf16("address\n", false) + std::string("\xD8\x3D\x00\x0A", 4),
         {},
         {"l.csv: UTF-16 (\"Unicode\") that breaks off at byte 18; save it as UTF-8"}},
        {"semicolons_without_a_header",
         "10.1.0.13;Zq9-secret\n",
         {},
         {"l.csv:1: '10.1.0.13***' is not an IPv4 address (four numbers 0-255 with dots, no "
          "leading zeros); a list with ';' or tabs between its cells names them in a header "
          "line (Address;Password)"}},
    };
    for (const SheetCase &c : cases) {
        SCOPED_TRACE(c.label);
        DeviceList list = parse_device_list(c.text, "l.csv");
        // A list with a problem is refused whole; its devices do not count.
        if (c.problems.empty()) {
            EXPECT_EQ(list.devices.size(), c.devices.size());
        }
        for (std::size_t i = 0; i < list.devices.size() && i < c.devices.size(); ++i) {
            EXPECT_EQ(list.devices[i].line, c.devices[i].line);
            EXPECT_EQ(list.devices[i].address, c.devices[i].address);
            EXPECT_EQ(list.devices[i].has_password, c.devices[i].has_password);
            EXPECT_EQ(list.devices[i].password, c.devices[i].password);
        }
        ASSERT_EQ(list.problems.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i)
            EXPECT_EQ(list.problems[i].rfind(c.problems[i], 0), 0u) << list.problems[i];
    }
}

// nuv-fleet's own CSV reports are lists: of an inventory and of an upgrade,
// their devices' texts holding what a CSV must quote, a comment's '#' and a
// formula, every device in order, no password.
TEST(SpreadsheetList, ACsvReportOfNuvFleetIsAList)
{
    std::vector<DeviceRecord> records(3);
    const char *addresses[] = {"10.1.0.13", "10.1.0.14", "10.1.0.15"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        DeviceRecord &r = records[i];
        r.entry = {static_cast<int>(i) + 2, addresses[i], false, ""};
        r.stage = Stage::ended;
        r.outcome = Outcome::failed;
        r.have_info = true;
        r.product_name = "NUV #7, \"x\"";
        r.software_version = "=cmd|' /C calc'!A0";
        r.failure_text = "Upgrade Failed: #1;\r\nsecond line";
    }
    RunFacts facts{"NUV-730/720 Firmware Upgrade", "4.1.12(a)", {}};
    for (Mode mode : {Mode::inventory, Mode::upgrade}) {
        DeviceList list = parse_device_list(csv_report(records, mode, facts), "report.csv");
        EXPECT_EQ(list.problems, std::vector<std::string>{});
        ASSERT_EQ(list.devices.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(list.devices[i].address, addresses[i]);
            EXPECT_FALSE(list.devices[i].has_password);
        }
    }
}

}  // namespace
}  // namespace fleet
