// tests/fleet/test_fleet_texts.cpp: devices whose texts are written to steer
// a terminal and a spreadsheet, on a LAN of the test's own: what nuv-fleet
// writes of them (its output to a file and to a pseudo-terminal, the list,
// the logs, the reports, its messages) is read byte by byte, through a
// terminal emulator and through a CSV reader (check_texts.py), and the
// JSON report is read back by --resume.
#include "tests/fleet/fleet_lan.h"

namespace fleettest {
namespace {

// A title set (OSC ... BEL) and the screen erased (CSI 2J); a cursor move
// as a C1 byte and as its UTF-8 form, an OSC in UTF-8; a right-to-left
// override; a semicolon with a formula behind it.
const std::string kHostile =
    "\x1b]0;OWNED\x07\x1b[2J\x9b"
    "1A\xc2\x9b"
    "2J\xc2\x9d"
    "0;T\x07\xe2\x80\xae"
    "x;=cmd|' /C calc'!A0";
// How nuv-fleet shows it.
const std::string kShown =
    "\\x1B]0;OWNED\\x07\\x1B[2J\\x9B1A\\u009B2J\\u009D0;T\\x07\\u202Ex;=cmd|' /C calc'!A0";

// Runs check_texts.py (Debian's python3, with python3-pyte) over what
// nuv-fleet wrote; its faults, one a line, or "" when there are none.
std::string faults_in(const std::vector<std::string> &checks)
{
    std::vector<std::string> argv = {"/usr/bin/python3", CHECK_TEXTS};
    argv.insert(argv.end(), checks.begin(), checks.end());
    std::string output;
    int status = lan::run(argv, &output, lan::Limit(60000));
    return status == 0 ? "" : "status " + std::to_string(status) + ":\n" + output;
}

// A run's output as a terminal shows it, with the device's texts on its
// screen; its standard error as a file.
void check_run(std::vector<std::string> &checks, const std::string &dir)
{
    checks.insert(checks.end(), {"terminal:" + dir + "/fleet.out", "show:" + kShown,
                                 "plain:" + dir + "/fleet.err"});
}

TEST(FleetTexts, ADevicesTextsReachNoTerminalListLogOrSpreadsheetRaw)
{
    FleetLan lan(272);
    FLEET_LAN_OR_SKIP(lan);
    std::string dir = work_dir("texts");
    // .2: a phone whose serial, MAC and versions carry it; .3 names its
    // product with it (no NUV then: skipped, and not found by discover);
    // .4 reports it as its version after the flash.
    auto device = [&](int host, std::vector<std::string> args) {
        args.insert(args.end(), {"--flash-seconds", kFlashSeconds, "--fetch-delay-ms", "50"});
        ASSERT_FALSE(lan.add_device(host, args, dir).ready_line().empty()) << host;
    };
    device(2, {"--product-name", "NUV-730", "--serial-number", kHostile, "--mac-address", kHostile,
               "--hardware-version", "@SUM(1+1)*" + kHostile, "--software-version",
               "4.0.3(b)" + kHostile});
    device(3, {"--product-name", "NUV-730" + kHostile});
    device(4, {"--product-name", "NUV-730", "--report-version", kHostile});
    write_file(dir + "/devices.txt",
               lan.address(2) + "\n" + lan.address(3) + "\n" + lan.address(4) + "\n");
    std::vector<std::string> checks;

    std::string found = work_dir("texts_discover");
    auto discover = lan.fleet({"discover", lan.range(), "--list", found + "/found.txt", "--report",
                               found + "/found.csv"},
                              found);
    ASSERT_EQ(discover->wait(30.0 * kSlow), 0) << discover->out() << discover->err();
    check_run(checks, found);
    checks.insert(checks.end(), {"plain:" + found + "/found.txt", "csv:" + found + "/found.csv"});
    EXPECT_NE(file_bytes(found + "/found.txt")
                  .find(lan.address(2) + "  # NUV-730 4.0.3(b)" + kShown + "\n"),
              std::string::npos)
        << file_bytes(found + "/found.txt");
    EXPECT_EQ(file_bytes(found + "/found.txt").find(lan.address(3)), std::string::npos);

    std::string upgrade = work_dir("texts_upgrade");
    std::string logs = work_dir("texts_upgrade/logs");
    // --force: .2's version with the escapes behind it is no version nuv-fleet
    // understands, and its texts are to go through an upgrade's every writer.
    auto run = lan.fleet({"upgrade", dir + "/devices.txt", "--force", "--report",
                          upgrade + "/up.json", "--report", upgrade + "/up.csv", "--log-dir", logs},
                         upgrade);
    int status = run->wait(60.0 * kSlow);
    ASSERT_TRUE(status == 0 || status == 1) << status << run->out() << run->err();
    check_run(checks, upgrade);
    checks.insert(checks.end(), {"csv:" + upgrade + "/up.csv", "plain:" + upgrade + "/up.json"});
    for (const std::string &log : files_in(logs))
        checks.push_back("plain:" + log);
    EXPECT_EQ(files_in(logs).size(), 3u);
    Json report = read_report(upgrade + "/up.json");
    ASSERT_EQ(report.items.size(), 3u);
    EXPECT_EQ(report.items[0]["outcome"].text, "upgraded");
    EXPECT_EQ(report.items[0]["serial_number"].text, kHostile);
    EXPECT_EQ(report.items[1]["outcome"].text, "skipped");
    EXPECT_EQ(report.items[1]["reason"].text, "NUV-730" + kHostile + " is not a NUV-730/720");
    EXPECT_EQ(report.items[2]["version_after"].text, kHostile);
    std::vector<std::vector<std::string>> csv = csv_rows(file_bytes(upgrade + "/up.csv"));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[1][3], fill_in(kShown, ";=", ";'=")) << "the serial number, made visible";
    EXPECT_EQ(csv[1][5], "'@SUM(1+1)*" + fill_in(kShown, ";=", ";'="))
        << "the hardware version, a formula no more";

    // The live view and the table on a terminal.
    std::string inventory = work_dir("texts_inventory");
    PtyRun pty;
    start_on_pty(lan, pty, {"inventory", dir + "/devices.txt"});
    ASSERT_GT(pty.pid, 0);
    ASSERT_EQ(pty.wait(60.0 * kSlow), 0) << pty.seen;
    write_file(inventory + "/terminal.out", pty.seen);
    checks.insert(checks.end(), {"terminal:" + inventory + "/terminal.out", "show:" + kShown,
                                 "show:" + lan.address(3) + "  NUV-730" + kShown.substr(0, 20)});

    // The JSON report read back: a device the earlier run upgraded keeps
    // its row, every text as it was ("started" counts from the start of
    // the run that wrote it, so a later run leaves it unknown).
    std::string resume = work_dir("texts_resume");
    auto again = lan.fleet({"upgrade", dir + "/devices.txt", "--resume", upgrade + "/up.json",
                            "--report", resume + "/again.json"},
                           resume);
    ASSERT_GE(again->wait(60.0 * kSlow), 0);
    check_run(checks, resume);
    Json kept = read_report(resume + "/again.json");
    ASSERT_EQ(kept.items.size(), 3u);
    EXPECT_TRUE(kept.items[0]["resumed"].boolean);
    for (const auto &[name, value] : report.items[0].members) {
        SCOPED_TRACE(name);
        if (name == "resumed" || name == "started")
            continue;
        EXPECT_EQ(kept.items[0][name].type, value.type);
        EXPECT_EQ(kept.items[0][name].text, value.text);
        EXPECT_EQ(kept.items[0][name].number, value.number);
    }

    // A list line that carries it (up to its first blank, where a list's
    // field ends): refused, shown up to its first sign (what follows may
    // be a password), what moves the cursor written out.
    std::string bad = work_dir("texts_bad_list");
    write_file(bad + "/devices.txt",
               lan.address(2) + kHostile.substr(0, kHostile.find(' ')) + "\n");
    auto refused = lan.fleet({"inventory", bad + "/devices.txt"}, bad);
    ASSERT_EQ(refused->wait(10.0 * kSlow), 2) << refused->err();
    EXPECT_NE(refused->err().find(":1: '" + lan.address(2) + "\\x1B***' is not an IPv4 address"),
              std::string::npos)
        << refused->err();
    checks.push_back("plain:" + bad + "/fleet.err");

    EXPECT_EQ(faults_in(checks), "");
}

}  // namespace
}  // namespace fleettest
