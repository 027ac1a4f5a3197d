// tests/fleet/test_text_fit.cpp: texts, tables and views that fit a
// terminal (fleet/text_fit, with the report's table and the live view's
// rows): the width taken, texts cut with an ellipsis, the least useful
// columns dropped first.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#endif

#include <gtest/gtest.h>

#include "fleet/device_record.h"
#include "fleet/live_view.h"
#include "fleet/report.h"
#include "fleet/text_fit.h"

namespace fleet {
namespace {

// Every line of `text` is at most `width` columns.
void expect_fits(const std::string &text, std::size_t width)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "each line ends";
        std::string line = text.substr(at, end - at);
        EXPECT_LE(text_width(line), width) << line;
        at = end + 1;
    }
}

// COLUMNS set, or removed for null, where getenv reads it; and a descriptor
// of the null device, which is no terminal. The tests run on both systems.
void set_columns(const char *value)
{
#ifdef _WIN32
    _putenv_s("COLUMNS", value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv("COLUMNS", value, 1);
    else
        unsetenv("COLUMNS");
#endif
}

int open_null_device()
{
#ifdef _WIN32
    return _open("NUL", _O_WRONLY);
#else
    return open("/dev/null", O_WRONLY);
#endif
}

TEST(Fit, TheWidthIsTheTerminalsElseColumnsElse80)
{
    int fd = open_null_device();
    ASSERT_GE(fd, 0);
    const std::pair<const char *, std::size_t> cases[] = {
        {nullptr, 80}, {"132", 132}, {"0", 80}, {"-5", 80}, {"12x", 80}, {"5", kNarrowestWidth},
    };
    for (auto [columns, width] : cases) {
        set_columns(columns);
        EXPECT_EQ(output_width(fd), width) << (columns != nullptr ? columns : "unset");
    }
    set_columns(nullptr);
    close(fd);
}

TEST(Fit, TextsAreCutWithAnEllipsisAndSentencesBrokenAtBlanks)
{
    EXPECT_EQ(cut_to("4.1.12(a)", 9), "4.1.12(a)");
    EXPECT_EQ(cut_to("the device asks for a password", 12), "the devic...");
    EXPECT_EQ(cut_to("the device asks", 7), "the...") << "no blank before the ellipsis";
    // Characters of UTF-8 count once and are never cut in two.
    EXPECT_EQ(cut_to("caf\xc3\xa9s \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 8), "caf\xc3\xa9s...");
    EXPECT_EQ(text_width("caf\xc3\xa9"), 4u);

    const std::string sentence =
        "resume: 4 devices done in /srv/campaigns/2026-12/second-floor/upgrade.json, not "
        "started again; 0 rows of devices not in the list kept";
    for (std::size_t width : {80u, 40u, 20u}) {
        SCOPED_TRACE(width);
        std::string lines = fit_lines(sentence, width);
        expect_fits(lines, width);
        // Nothing is lost: the words come back in order.
        std::string joined;
        for (char c : lines)
            joined += c == '\n' ? ' ' : c;
        std::string words, text;
        for (std::istringstream in(joined); in >> text;)
            words += text;
        std::string wanted;
        for (std::istringstream in(sentence); in >> text;)
            wanted += text;
        EXPECT_EQ(words, wanted);
    }
    EXPECT_EQ(fit_lines("short", 80), "short\n");
    EXPECT_EQ(fit_lines("", 80), "");
}

// The upgrade's table at 80 columns and narrower: never a line longer, the
// PC address dropped first, then the time; the results cut, not wrapped;
// as wide as it is without a width.
TEST(Fit, ATableDropsItsLeastUsefulColumnsFirst)
{
    std::vector<DeviceRecord> records(2);
    for (std::size_t i = 0; i < records.size(); ++i) {
        DeviceRecord &r = records[i];
        r.entry = {static_cast<int>(i) + 1, "192.168.100.10" + std::to_string(i), false, ""};
        r.pc_address = "192.168.100.200";
        r.stage = Stage::ended;
        r.have_info = true;
        r.product_name = "NUV-730";
        r.software_version = "4.0.3(b)";
        r.seconds = 123.4;
    }
    records[0].outcome = Outcome::upgraded;
    records[0].have_version_after = true;
    records[0].version_after = "4.1.12(a)";
    records[1].outcome = Outcome::failed;
    records[1].reason = "the device asks for a password and the list gives none";
    records[1].failure_text = "Upgrade Failed: User Abort";
    struct Case {
        std::size_t width;
        std::vector<const char *> shown, dropped;
    };
    const Case cases[] = {
        {0, {"PC ADDRESS", "TIME", "PRODUCT", "list gives none (Upgrade Failed: User Abort)"}, {}},
        {200, {"PC ADDRESS", "TIME", "list gives none (Upgrade Failed: User Abort)"}, {}},
        {100, {"TIME", "PRODUCT", "AFTER", "4.1.12(a)", "..."}, {"PC ADDRESS"}},
        {80,
         {"PRODUCT", "AFTER", "4.1.12(a)", "failed: the device", "..."},
         {"PC ADDRESS", "TIME"}},
        {60, {"AFTER", "4.1.12(a)", "failed: the"}, {"PC ADDRESS", "TIME", "PRODUCT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        std::string table = results_table(records, Mode::upgrade, c.width);
        if (c.width > 0)
            expect_fits(table, c.width);
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << "a line a row:\n" << table;
        for (const char *text : c.shown)
            EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
        for (const char *text : c.dropped)
            EXPECT_EQ(table.find(text), std::string::npos) << text << "\n" << table;
    }
}

// A row of the live view: at most its width, the detail cut; the PC
// address beside it only where there is room for both.
TEST(Fit, ALiveRowFitsItsWidth)
{
    DeviceRecord r;
    r.entry = {1, "192.168.100.101", false, ""};
    r.pc_address = "192.168.100.200";
    r.stage = Stage::ended;
    r.outcome = Outcome::failed;
    r.started_at = 0;
    r.seconds = 12.5;
    r.reason = "the device asks for a password and the list gives none";
    for (std::size_t width : {79u, 100u, 140u}) {
        SCOPED_TRACE(width);
        std::string row = view_row(r, 20, width);
        EXPECT_LE(text_width(row), width) << row;
        EXPECT_NE(row.find("failed"), std::string::npos) << row;
        EXPECT_EQ(row.substr(row.size() - 6), "12.5 s") << "the time keeps its place: " << row;
        EXPECT_EQ(row.find("192.168.100.200") != std::string::npos, width >= 100) << row;
    }
}

}  // namespace
}  // namespace fleet
