// tests/fleet/test_fleet_written_files.cpp: the files whole runs of
// nuv-fleet write: a killed run's temporary files removed and nothing else,
// a link planted where it writes never followed, reports and logs private
// and free of passwords.
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_lan.h"

namespace {

using namespace fleettest;

// ---- no leftovers -----------------------------------------------------------

// The temporary files a killed run left beside the report (its own names,
// regular files of this user) are removed at the start, however many; a
// link, another user's file, and a name that is not nuv-fleet's are left
// as they are.
TEST(Fleet, StaleTemporaryFilesAreRemovedAndNothingElse)
{
    const int net = 165;
    std::string dir = work_dir("leftovers");
    Fleet f = start_devices(phones(1), net, dir);
    write_file(dir + "/devices.txt", f.list);
    const std::string report = dir + "/report.json";
    std::vector<std::string> stale = {report + ".part"};
    for (int i = 2; i <= 16; ++i)
        stale.push_back(report + ".part-" + std::to_string(i));
    for (const std::string &path : stale)
        write_file(path, "[\n  {\"line\": 2, \"outcome\": \"running\"");
    write_file(dir + "/precious", "precious");
    std::vector<std::string> kept = {report + ".part-17", report + ".partial",
                                     dir + "/other.json.part"};
    for (const std::string &path : kept)
        write_file(path, "not ours to remove");
    // A link at a name nuv-fleet uses, and another user's file at another.
    ASSERT_EQ(unlink(stale[2].c_str()), 0);
    ASSERT_EQ(symlink((dir + "/precious").c_str(), stale[2].c_str()), 0);
    bool other_user = geteuid() == 0;
    if (other_user) {
        ASSERT_EQ(chown(stale[5].c_str(), 65534, 65534), 0);
    }
    FleetRun run({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report", report},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(30.0 * kSlow), 0) << run.out() << run.err();
    EXPECT_EQ(first_outcome(report), "read");
    for (std::size_t i = 0; i < stale.size(); ++i) {
        SCOPED_TRACE(stale[i]);
        struct stat about {};
        bool there = lstat(stale[i].c_str(), &about) == 0;
        if (i == 2) {
            EXPECT_TRUE(there && S_ISLNK(about.st_mode)) << "the link stays";
        } else if (i == 5 && other_user) {
            EXPECT_TRUE(there && about.st_uid == 65534) << "another user's file stays";
        } else {
            EXPECT_FALSE(there) << "a leftover of this user's stays";
        }
    }
    EXPECT_EQ(file_bytes(dir + "/precious"), "precious");
    for (const std::string &path : kept)
        EXPECT_EQ(file_bytes(path), "not ours to remove") << path;
}
// ---- files -----------------------------------------------------------------

struct Planted {
    std::string link, target;
};

// A link planted at each name nuv-fleet would write through: the report's
// temporary name, a log's name and the report itself. Every target keeps
// its bytes, the links their place, and the report and the log are written
// beside them, private.
TEST(Fleet, APlantedLinkIsNeverFollowed)
{
    const int net = 183;
    std::string dir = work_dir("planted");
    std::string logs = work_dir("planted/logs");
    Fleet f = start_devices(phones(1), net, dir);
    write_file(dir + "/devices.txt", f.list);
    std::string log_name = logs + "/3-" + address(net, 2) + ".log";
    std::vector<Planted> planted = {{dir + "/report.json.part", dir + "/target-part"},
                                    {log_name, dir + "/target-log"},
                                    {dir + "/report.json", dir + "/target-report"}};
    for (const Planted &p : planted) {
        write_file(p.target, "precious " + p.target);
        ASSERT_EQ(symlink(p.target.c_str(), p.link.c_str()), 0) << p.link;
    }
    FleetRun run({"inventory", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json", "--log-dir", logs},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(30.0 * kSlow), 0) << run.out() << run.err();
    for (const Planted &p : planted)
        EXPECT_EQ(file_bytes(p.target), "precious " + p.target) << p.link;
    char seen[4096] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        ssize_t n = readlink(planted[i].link.c_str(), seen, sizeof seen - 1);
        EXPECT_EQ(std::string(seen, n > 0 ? static_cast<std::size_t>(n) : 0), planted[i].target)
            << "the planted link stays as it was";
    }
    // The link at the report's own name is replaced by the report.
    EXPECT_TRUE(mode_is_private(dir + "/report.json"));
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0]["outcome"].text, "read");
    std::string beside = logs + "/3-" + address(net, 2) + "-2.log";
    EXPECT_TRUE(mode_is_private(beside)) << "the log takes the next name";
    EXPECT_NE(file_bytes(beside).find("< exit 0"), std::string::npos) << file_bytes(beside);
}

// Reports and logs are the owner's alone; a typed password is in none of
// them; each log line starts with its UTC time; a missing log folder is
// made.
TEST(Fleet, FilesArePrivateAndHoldNoPassword)
{
    const int net = 184;
    const std::string password = "s3cret \"pw\"";
    std::string dir = work_dir("private_files");
    std::string logs = dir + "/logs";
    work_dir("private_files/logs");
    rmdir(logs.c_str());
    std::vector<DeviceCase> cases = phones(2);
    for (DeviceCase &c : cases) {
        c.sim_args.insert(c.sim_args.end(), {"--password", password, "--qop", "auth"});
        c.list_password = password.c_str();
    }
    Fleet f = start_devices(cases, net, dir);
    write_file(dir + "/devices.txt", f.list);
    FleetRun run({"upgrade", dir + "/devices.txt", "--program", NUV_UPGRADE, "--report",
                  dir + "/report.json", "--report", dir + "/report.csv", "--log-dir", logs},
                 address(net, 1), dir);
    ASSERT_EQ(run.wait(60.0 * kSlow), 0) << run.out() << run.err();
    std::vector<std::string> written = {dir + "/report.json", dir + "/report.csv"};
    std::vector<std::string> log_files = files_in(logs);
    ASSERT_EQ(log_files.size(), 2u);
    written.insert(written.end(), log_files.begin(), log_files.end());
    for (const std::string &path : written) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(mode_is_private(path));
        std::string bytes = file_bytes(path);
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << bytes;
    }
    struct stat about {};
    ASSERT_EQ(stat(logs.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777, 0700u) << "the log folder was made, private";
    for (const std::string &path : log_files) {
        std::string text = file_bytes(path);
        EXPECT_NE(text.find(" 1005 \"********\""), std::string::npos) << text;
        std::size_t at = 0;
        int lines = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "the last line ends";
            std::string line = text.substr(at, end - at);
            // "2026-12-13T08:35:15.123Z > ..."
            ASSERT_GE(line.size(), 25u) << line;
            EXPECT_EQ(line[4], '-');
            EXPECT_EQ(line[10], 'T');
            EXPECT_EQ(line[19], '.');
            EXPECT_EQ(line.substr(23, 2), "Z ") << line;
            at = end + 1;
            ++lines;
        }
        EXPECT_GT(lines, 10);
    }
    std::vector<std::vector<std::string>> rows = csv_rows(file_bytes(dir + "/report.csv"));
    ASSERT_EQ(rows.size(), 3u);
    Json report = read_report(dir + "/report.json");
    ASSERT_EQ(report.items.size(), 2u);
    for (const Json &e : report.items) {
        EXPECT_EQ(e["outcome"].text, "upgraded");
        EXPECT_EQ(e["program"].text, "NUV-730/720 Firmware Upgrade");
        EXPECT_EQ(e["firmware_version"].text, "4.1.12(a)");
        EXPECT_EQ(e["pc_address"].text, address(net, 1));
        EXPECT_LT(e["started_at"].text, e["ended_at"].text);
        EXPECT_EQ(e["ended_at"].text.size(), 24u) << e["ended_at"].text;
    }
}

}  // namespace
