// tests/wine/test_fleet_window.cpp: what NUV Fleet's window shows of a
// device, on its own: a row's texts (escaped as nuv-fleet escapes a
// device's texts), a device's record, and an earlier report's rows read
// back as records to show and to resume.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/report.h"
#include "fleet/windows/window/device_rows.h"
#include "fleet/windows/window/earlier_rows.h"
#include "fleet/windows/window/record_dialog.h"

namespace fleet {
namespace {

// A device whose upload stopped half-way, its texts carrying an escape and
// a bidirectional control as a stranger's page may.
DeviceRecord failed_device()
{
    DeviceRecord r;
    r.entry.line = 4;
    r.entry.address = "10.77.1.7";
    r.stage = Stage::ended;
    r.last_active = Stage::uploading;
    r.outcome = Outcome::failed;
    r.have_info = true;
    r.product_name = "NUV-730\x1b[2J";
    r.software_version = "4.0.3(b)\xe2\x80\xae";
    r.failure_caption = "NUV Firwmare Upgrade Error";
    r.failure_text = "Upgrade Failed:\r\nFirmware Upload Incomplete";
    r.started_at = 0.05;
    r.seconds = 36.6;
    return r;
}

// Each row is seven texts, and the expected values pin how they are chosen. An ended row shows its
// last active stage in the fifth column. An upgraded row shows "100%". A failed row shows no
// progress and only the first line of its failure text. The fourth column stays empty in every
// case.
TEST(FleetWindow, ARowShowsTheStageTheProgressAndTheResultEscaped)
{
    DeviceRecord uploading;
    uploading.entry.address = "10.77.1.2";
    uploading.stage = Stage::uploading;
    uploading.percent = 42;
    // The copy keeps percent 42 from the uploading record, so the expected "100%" shows that an
    // upgraded row's progress does not come from percent.
    DeviceRecord upgraded = uploading;
    upgraded.stage = Stage::ended;
    upgraded.last_active = Stage::checking;
    upgraded.outcome = Outcome::upgraded;
    upgraded.software_version = "4.0.3(b)";
    upgraded.have_version_after = true;
    upgraded.version_after = "4.1.12(a)";
    struct Case {
        DeviceRecord record;
        std::vector<std::string> texts;
    } cases[] = {
        {DeviceRecord{}, {"", "", "", "", "", "", ""}},
        {uploading, {"10.77.1.2", "", "", "", "uploading", "42%", "running"}},
        {upgraded,
         {"10.77.1.2", "", "4.0.3(b)", "", "checking", "100%", "upgraded: 4.0.3(b) -> 4.1.12(a)"}},
        {failed_device(),
         {"10.77.1.7", "NUV-730\\x1B[2J", "4.0.3(b)\\u202E", "", "uploading", "",
          "failed: Upgrade Failed:"}},
    };
    // Streaming the address names the failing case; the default record's address is empty.
    for (const Case &c : cases)
        EXPECT_EQ(row_texts(c.record), c.texts) << c.record.entry.address;
}

TEST(FleetWindow, ARecordShowsEveryFieldEachLineEscaped)
{
    RunFacts facts;
    facts.program = "NUV-730/720 Firmware Upgrade";
    facts.firmware_version = "4.1.12(a)";
    // A record is built from the failed device plus the run's facts, so firmware_version comes
    // from facts and not from the device.
    std::string text = record_text(failed_device(), Mode::upgrade, facts);
    // The expectations pin the layout: CRLF line ends, a failure text's later lines indented by
    // eight spaces, last_stage from last_active, and "(none)" where have_version_after is false.
    for (const char *line :
         {"address: 10.77.1.7\r\n", "product_name: NUV-730\\x1B[2J\r\n", "outcome: failed\r\n",
          "failure_text: Upgrade Failed:\r\n        Firmware Upload Incomplete\r\n",
          "last_stage: uploading\r\n", "version_after: (none)\r\n",
          "firmware_version: 4.1.12(a)\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    // Beyond the escaped product name, no raw escape byte may appear anywhere in the text.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// GetTempPathA's folder ends in a backslash, so the name is appended directly.
std::string temporary_path(const char *name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

// An earlier report opened: its rows shown as they ended, a row not
// started left to run; the rows kept for Upgrade checked to resume.
TEST(FleetWindow, AnEarlierReportOpensAsRowsToResume)
{
    DeviceRecord upgraded;
    upgraded.entry.line = 1;
    upgraded.entry.address = "10.77.1.2";
    upgraded.stage = Stage::ended;
    upgraded.last_active = Stage::checking;
    upgraded.outcome = Outcome::upgraded;
    upgraded.have_info = true;
    upgraded.product_name = "NUV-730";
    upgraded.software_version = "4.0.3(b)";
    upgraded.have_version_after = true;
    upgraded.version_after = "4.1.12(a)";
    DeviceRecord waiting;
    waiting.entry.line = 3;
    waiting.entry.address = "10.77.1.4";
    std::string path = temporary_path("fleet-window-earlier.json");
    std::string why;
    // The report is written with empty run facts; three rows test the upgraded, failed and
    // never-started cases.
    ASSERT_TRUE(write_report(path, {upgraded, failed_device(), waiting}, Mode::upgrade, {}, why))
        << why;
    OpenedRows opened = open_rows(path);
    // The file is deleted before any assertion, so a failing one leaves nothing behind.
    DeleteFileA(path.c_str());
    ASSERT_EQ(opened.why, "");
    ASSERT_EQ(opened.records.size(), 3u);
    // A report fills `earlier` with every row it held, the waiting one included.
    EXPECT_EQ(opened.earlier.size(), 3u);
    EXPECT_EQ(row_texts(opened.records[0]),
              (std::vector<std::string>{"10.77.1.2", "NUV-730", "4.0.3(b)", "", "checking", "100%",
                                        "upgraded: 4.0.3(b) -> 4.1.12(a)"}));
    EXPECT_EQ(opened.records[1].outcome, Outcome::failed);
    EXPECT_EQ(opened.records[1].last_active, Stage::uploading);
    // The waiting record was left default-constructed and comes back queued.
    EXPECT_EQ(opened.records[2].stage, Stage::queued) << "a device not started runs again";
}

TEST(FleetWindow, AListOpensAsRowsAndABadOneSaysWhy)
{
    struct Case {
        const char *text;
        std::size_t rows;
        const char *why;  // a part of it
    } cases[] = {
        {"address,password\n10.77.1.2,secret\n10.77.1.3\n", 2, ""},
        {"10.77.1.2\n10.77.1.300\n", 0, "'10.77.1.300' is not an IPv4 address"},
    };
    std::string path = temporary_path("fleet-window-list.csv");
    for (const Case &c : cases) {
        // Binary mode writes each "\n" unchanged, with no CRLF translation.
        std::ofstream(path, std::ios::binary) << c.text;
        OpenedRows opened = open_rows(path);
        EXPECT_EQ(opened.records.size(), c.rows) << c.text;
        // An empty expected part is found at position zero of any text, so the good list checks
        // only its row count here.
        EXPECT_NE(opened.why.find(c.why), std::string::npos) << opened.why;
        // Only a report fills `earlier`; a device list never does.
        EXPECT_TRUE(opened.earlier.empty());
    }
    DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace fleet
