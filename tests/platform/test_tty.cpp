// tests/platform/test_tty.cpp: whole upgrades of the simulated device by a
// person at a terminal: nuv-upgrade under the terminal front end inside a
// tmux server of the test's own, driven by keys, its screens read back as
// text.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sim_process.h"

namespace {

using simtest::Simulator;

constexpr int kScreenMs = 10000;   // a screen appears within this
constexpr int kUpgradeMs = 60000;  // the delivery and the flash wait, scaled

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string work_path(const std::string &name) { return std::string(TTY_WORK) + "/" + name; }

// Runs a command without a shell; its standard output, and its status.
std::string run(const std::vector<std::string> &argv, int *status = nullptr)
{
    int out[2];
    if (::pipe(out) != 0)
        return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        // tmux's complaints once the program has ended its session are noise.
        int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    int st = -1;
    ::waitpid(pid, &st, 0);
    if (status != nullptr)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

// How a Terminal runs the program.
struct Options {
    int clock_scale = 100;       // the flash wait of 30 s runs that many times faster
    const char *term = nullptr;  // TERM for the program; tmux's own when null
    bool record = false;         // keep every byte the pane gets, for recorded()
};

// A tmux server of the test's own with one 80 by 24 window running the
// program; the server goes with the object, also when a check fails.
// The program's standard error goes to a file, read by errors().
class Terminal {
public:
    Terminal(const std::string &label, const std::string &pc_address, Options options = {})
        : socket_("nuv-tty-" + std::to_string(::getpid()) + "-" + label),
          status_file_(work_path(label + ".status")), error_file_(work_path(label + ".stderr")),
          record_file_(work_path(label + ".pane"))
    {
        for (const std::string &f : {status_file_, error_file_, record_file_})
            std::remove(f.c_str());
        std::string program =
            "env NUV_UI=tty NUV_HOST_ADDRESSES=" + pc_address +
            " NUV_CLOCK_SCALE=" + std::to_string(options.clock_scale) +
            (options.term != nullptr ? std::string(" TERM=") + options.term : "") +
            " '" NUV_UPGRADE "' 2> '" + error_file_ + "'";
        // A recorded run waits for the recording to begin, and after its
        // end shows its standard error in the pane and stays, so that the
        // terminal can be looked at once the program has gone.
        std::string command = options.record
                                  ? "read _; " + program + "; s=$?; cat '" + error_file_ +
                                        "'; echo $s > '" + status_file_ + "'; sleep 60"
                                  : program + "; echo $? > '" + status_file_ + "'";
        int status = -1;
        run({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
             command},
            &status);
        started_ = status == 0;
        if (started_ && options.record) {
            run({"tmux", "-L", socket_, "pipe-pane", "-O", "cat > '" + record_file_ + "'"});
            keys({"Enter"});
        }
    }
    ~Terminal() { run({"tmux", "-L", socket_, "kill-server"}); }

    bool started() const { return started_; }

    // tmux key names: "Tab", "BTab", "Enter", "Escape", "Space", "Down", "C-c".
    void keys(const std::vector<std::string> &names)
    {
        std::vector<std::string> argv = {"tmux", "-L", socket_, "send-keys"};
        argv.insert(argv.end(), names.begin(), names.end());
        run(argv);
    }
    void type(const std::string &text) { run({"tmux", "-L", socket_, "send-keys", "-l", text}); }
    std::string screen() { return run({"tmux", "-L", socket_, "capture-pane", "-p"}); }
    // The screen with the rows a long line was wrapped into joined.
    std::string joined_screen() { return run({"tmux", "-L", socket_, "capture-pane", "-p", "-J"}); }
    std::string cursor()
    {
        return run({"tmux", "-L", socket_, "display-message", "-p", "#{cursor_x},#{cursor_y}"});
    }
    // The title the program's output gave the pane, as a terminal keeps it.
    std::string title()
    {
        return run({"tmux", "-L", socket_, "display-message", "-p", "#{pane_title}"});
    }
    // Sends `signal` to the program, the child of the pane's shell.
    void signal(int signal)
    {
        std::string shell = run({"tmux", "-L", socket_, "display-message", "-p", "#{pane_pid}"});
        shell = shell.substr(0, shell.find('\n'));
        std::string children = file_bytes("/proc/" + shell + "/task/" + shell + "/children");
        if (!children.empty())
            ::kill(std::stoi(children), signal);
    }
    void resize(int cols, int rows)
    {
        run({"tmux", "-L", socket_, "resize-window", "-x", std::to_string(cols), "-y",
             std::to_string(rows)});
    }

    // The screen once it holds `text`; the last screen seen when it never
    // did within `limit_ms`.
    std::string wait_for(const std::string &text, int limit_ms = kScreenMs)
    {
        return wait_until([&](const std::string &shown) { return has(shown, text); },
                          "the screen never showed \"" + text + "\"", limit_ms);
    }

    // The screen once it holds `text` and its bottom line is exactly the
    // key bar `bar` (after one blank), whole and alone.
    std::string wait_for_bar(const std::string &text, const std::string &bar,
                             int limit_ms = kScreenMs)
    {
        return wait_until(
            [&](const std::string &shown) {
                return has(shown, text) && last_row(shown) == " " + bar;
            },
            "no screen showed \"" + text + "\" above the key bar \"" + bar + "\"", limit_ms);
    }

    // Waits until the screen no longer holds `text`.
    void wait_for_gone(const std::string &text)
    {
        wait_until([&](const std::string &shown) { return !has(shown, text); },
                   "the screen still shows \"" + text + "\"", kScreenMs);
    }

    // The program's exit status, -1 if it has not ended within `limit_ms`.
    int wait_exit(int limit_ms = kScreenMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        do {
            std::string text = file_bytes(status_file_);
            if (!text.empty() && text.back() == '\n')
                return std::stoi(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }

    // What the program wrote on standard error (read once it has ended).
    std::string errors() const { return file_bytes(error_file_); }
    // Every byte the pane was sent (Options::record).
    std::string recorded() const { return file_bytes(record_file_); }

    static bool has(const std::string &shown, const std::string &text)
    {
        return shown.find(text) != std::string::npos;
    }
    // The bottom row of a captured screen, without its trailing blanks.
    static std::string last_row(const std::string &shown)
    {
        std::string rows = shown;
        while (!rows.empty() && rows.back() == '\n')
            rows.pop_back();
        std::string row = rows.substr(rows.rfind('\n') + 1);
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }

private:
    template <typename Done>
    std::string wait_until(const Done &done, const std::string &failure, int limit_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        std::string shown;
        do {
            shown = screen();
            if (done(shown))
                return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        ADD_FAILURE() << failure << "; it shows:\n" << shown;
        return shown;
    }

    std::string socket_, status_file_, error_file_, record_file_;
    bool started_ = false;
};

// The simulated device on port 80 of its own loopback address.
std::unique_ptr<Simulator> device(const std::string &address, const std::string &label,
                                  std::vector<std::string> extra)
{
    std::string image = work_path(label + ".image");
    std::remove(image.c_str());
    std::vector<std::string> args = {"--port",
                                     "80",
                                     "--flash-seconds",
                                     "0.1",
                                     "--fetch-delay-ms",
                                     "50",
                                     "--image-out",
                                     image,
                                     "--product-name",
                                     "NUV-730",
                                     "--mac-address",
                                     "00:0E:08:12:34:56",
                                     "--software-version",
                                     "4.0.3(b)",
                                     "--hardware-version",
                                     "2.1",
                                     "--serial-number",
                                     "FM5000123456"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Simulator>(address, args, work_path(label + ".log"));
}

// The rows of the screen, for checks on where things are.
std::vector<std::string> rows_of(const std::string &screen)
{
    std::vector<std::string> rows(1);
    for (char c : screen) {
        if (c == '\n')
            rows.emplace_back();
        else
            rows.back() += c;
    }
    return rows;
}

const char *const kWarningLines[] = {
    "WARNING: Forcing a firmware upgrade on your NUV",
    "without prior approval from your service provider or",
    "network administrator may cause interruption to your",
    "service.  If your NUV is managed by a service",
    "provider who retains administrative control of the",
    "device, please contact the service provider for",
    "authorization before proceeding.  In such cases, the",
    "most current, approved for service firmware is",
    "automatically provided by your service provider without",
    "any onus on the end user to upgrade manually.",
};

// Each device text in its field, on one row with its label.
struct Labelled {
    const char *label, *field;
};
constexpr Labelled kConfirmRows[] = {
    {"Serial Number", "[FM5000123456 "}, {"MAC Address", "[00:0E:08:12:34:56]"},
    {"Software Version", "[4.0.3(b) "},  {"Hardware Version", "[2.1 "},
    {"Product Name", "[NUV-730 "},
};

const char *const kConfirmLines[] = {
    "The following information was extracted",
    "from your NUV. Please click \"Upgrade\"",
    "if you would like to proceed. If you would",
    "like to quit click \"Cancel\".",
};

// True when a row shows `label`, then only blanks, then `field`.
bool on_one_row(const std::string &screen, const Labelled &l)
{
    for (const std::string &row : rows_of(screen)) {
        size_t at = row.find(l.label);
        if (at == std::string::npos)
            continue;
        size_t next = row.find_first_not_of(' ', at + std::string(l.label).size());
        if (next != std::string::npos &&
            row.compare(next, std::string(l.field).size(), l.field) == 0)
            return true;
    }
    return false;
}

void expect_lines(const std::string &screen, const char *const *lines, size_t count)
{
    for (size_t i = 0; i < count; i++)
        EXPECT_NE(screen.find(lines[i]), std::string::npos) << lines[i] << "\nin:\n" << screen;
}

TEST(TtyFrontEnd, KeysTakeAPersonThroughAWholeUpgrade)
{
    auto sim = device("127.0.70.2", "release", {});
    Terminal t("release", "127.0.70.1");
    ASSERT_TRUE(t.started()) << "tmux did not start";

    std::string warning = t.wait_for("any onus on the end user");
    expect_lines(warning, kWarningLines, std::size(kWarningLines));
    EXPECT_NE(warning.find(" NUV-730/720 Firmware Upgrade"), std::string::npos) << warning;
    // Cancel is the default and has the focus (braces, not brackets); the
    // key bar says what Enter presses.
    EXPECT_NE(warning.find("{ <Cancel> }"), std::string::npos) << warning;
    EXPECT_NE(warning.find("[ Continue ]"), std::string::npos) << warning;
    EXPECT_NE(warning.find("Enter: Cancel"), std::string::npos) << warning;
    EXPECT_EQ(rows_of(warning).size(), 25u) << "an 80 by 24 screen and the last newline";
    // Tab moves the focus to Continue, and with it the marker of the
    // button Enter presses, as Win32 draws it.
    t.keys({"Tab"});
    std::string moved = t.wait_for("{<Continue>}");
    EXPECT_NE(moved.find("[  Cancel  ]"), std::string::npos) << moved;
    EXPECT_EQ(moved.find("<Cancel>"), std::string::npos) << moved;
    EXPECT_NE(moved.find("Enter: Continue"), std::string::npos) << moved;
    t.keys({"Enter"});

    std::string address = t.wait_for("Version 4.1.12(a)");
    EXPECT_NE(address.find(" NUV-730/720 Firmware Upgrade"), std::string::npos) << address;
    EXPECT_NE(address.find("This program will upgrade your NUV"), std::string::npos) << address;
    EXPECT_NE(address.find("Please enter IP address of your NUV:"), std::string::npos) << address;
    EXPECT_TRUE(on_one_row(address, {"Your IP Address", "[127.0.70.1 "})) << address;
    // The address field has the focus, framed by braces; it takes digits
    // and dots, not letters.
    t.type("x127.0.70.2");
    std::string typed = t.wait_for("{127.0.70.2 ");
    EXPECT_EQ(typed.find("x127"), std::string::npos) << typed;
    t.keys({"Enter"});

    std::string confirm = t.wait_for("Confirm Upgrade to Ver. 4.1.12(a)");
    confirm = t.wait_for("[NUV-730 ");
    expect_lines(confirm, kConfirmLines, std::size(kConfirmLines));
    for (const Labelled &l : kConfirmRows)
        EXPECT_TRUE(on_one_row(confirm, l)) << l.label << " " << l.field << "\nin:\n" << confirm;
    EXPECT_NE(confirm.find("<Upgrade>"), std::string::npos) << confirm;
    t.keys({"Enter"});

    std::string success = t.wait_for("NUV@127.0.70.2 Upgrade Successful!", kUpgradeMs);
    success = t.wait_for_bar("4.1.12(a)", "Tab/Shift-Tab: move   Enter: OK   Space: press");
    EXPECT_NE(success.find("{   <OK>   }"), std::string::npos) << success;
    t.keys({"Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(file_bytes(work_path("release.image")), file_bytes(NUV_RELEASE_IMAGE))
        << "the device holds the image byte for byte";
    // Once the screen is put back, the outcome stays on the terminal.
    EXPECT_EQ(t.errors(), "nuv-upgrade: NUV@127.0.70.2 Upgrade Successful! Version 4.1.12(a)\n");
}

// The password screen is taller than the screen: it is squeezed and its
// notice scrolls; the password shows as stars; Escape on the confirm
// screen aborts with a message box in the middle of the screen.
TEST(TtyFrontEnd, PasswordIsMaskedAndEscapeAborts)
{
    auto sim = device("127.0.70.4", "password", {"--password", "s3cret"});
    Terminal t("password", "127.0.70.3");
    ASSERT_TRUE(t.started()) << "tmux did not start";

    t.wait_for("any onus on the end user");
    t.keys({"BTab", "Space"});  // Continue, by Shift-Tab and Space
    t.wait_for("Version 4.1.12(a)");
    t.type("127.0.70.4");
    t.wait_for("{127.0.70.4 ");
    t.keys({"Enter"});

    // The password field has the focus.
    std::string password = t.wait_for("Password {");
    EXPECT_NE(password.find("This NUV requires a password in order to be"), std::string::npos)
        << password;
    EXPECT_EQ(password.find("information."), std::string::npos) << "the notice's end is below";
    EXPECT_EQ(rows_of(password).size(), 25u);
    t.type("s3cret");
    password = t.wait_for("{******  ");
    EXPECT_EQ(password.find("s3cret"), std::string::npos) << password;
    // Tab to the notice; the arrows scroll it to its end.
    t.keys({"Tab"});
    for (int i = 0; i < 12; i++)
        t.keys({"Down"});
    std::string scrolled = t.wait_for("information.");
    EXPECT_EQ(scrolled.find("This NUV requires a password"), std::string::npos) << scrolled;
    EXPECT_NE(scrolled.find("[******  "), std::string::npos) << "the fields stay" << scrolled;
    t.keys({"Enter"});  // the default button, from the notice

    t.wait_for("[NUV-730 ");
    t.keys({"Escape"});
    std::string box = t.wait_for("Upgrade Failed: User Abort");
    EXPECT_NE(box.find("NUV Firwmare Upgrade Error"), std::string::npos) << box;
    for (const std::string &row : rows_of(box)) {
        size_t at = row.find("Upgrade Failed: User Abort");
        if (at == std::string::npos)
            continue;
        size_t left = row.find('|'), right = row.rfind('|');
        ASSERT_NE(left, std::string::npos) << row;
        EXPECT_LE(std::max(left, 80 - right - 1) - std::min(left, 80 - right - 1), 1u)
            << "the box is in the middle: " << row;
    }
    t.keys({"Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(file_bytes(work_path("password.image")).empty()) << "nothing was delivered";
    EXPECT_EQ(t.errors(), "nuv-upgrade: Upgrade Failed: User Abort\n");
}

// Walks the wizard from its start to the confirm screen, known by
// `confirm_shows`, and presses Upgrade there; the confirm screen.
std::string walk_to_upgrade(Terminal &t, const std::string &device,
                            const std::string &confirm_shows = "[NUV-730 ")
{
    t.wait_for("any onus on the end user");
    t.keys({"Tab", "Enter"});
    t.wait_for("Version 4.1.12(a)");
    t.type(device);
    t.wait_for("{" + device + " ");
    t.keys({"Enter"});
    std::string confirm = t.wait_for(confirm_shows);
    t.keys({"Enter"});
    return confirm;
}

constexpr char kCancelBar[] = "Enter: Cancel   Space: press   Esc: Cancel";
constexpr char kOkBoxBar[] = "Enter/Space: OK   Esc: OK";

// The screens that wait (for the device's read request, for its flash)
// and the upload screen are pumped by the program's own loops: Escape
// there does what their Cancel button does, as the key bar says, and
// Ctrl-C or a SIGTERM ends the program at once. Either way the line left
// on the terminal tells what the device has: nothing, a part of the image
// (the device stops acknowledging after block 100), or the whole image.
TEST(TtyFrontEnd, StoppingTheRunTellsWhatTheDeviceHas)
{
    struct Case {
        const char *label, *device, *pc;
        std::vector<std::string> device_args;
        const char *screen;  // a text it shows
        const char *key;     // "Escape", "C-c", or "SIGTERM" (sent to the program)
        const char *line;    // on standard error, after the program's name
        bool whole;          // the device holds the whole image
    };
    constexpr char kSilent[] = "--silent-after-block";
    const Case cases[] = {
        {"waiting",
         "127.0.70.6",
         "127.0.70.5",
         {"--fetch-delay-ms", "60000"},
         "Waiting For Firmware Download Request From NUV",
         "Escape",
         "cancelled while waiting for the device at 127.0.70.6 to ask for the image; none of it "
         "was delivered",
         false},
        {"upload",
         "127.0.70.8",
         "127.0.70.7",
         {},
         "Updating Target Firmware to NUV@127.0.70.8",
         "Escape",
         "cancelled during the flash wait; the device at 127.0.70.8 had received the whole image "
         "(4.1.12(a)): check its version before upgrading again",
         true},
        {"flash-ctrl-c",
         "127.0.70.12",
         "127.0.70.11",
         {},
         "Updating Target Firmware to NUV@127.0.70.12",
         "C-c",
         "interrupted during the flash wait; the device at 127.0.70.12 had received the whole "
         "image (4.1.12(a)): check its version before upgrading again",
         true},
        {"flash-sigterm",
         "127.0.70.28",
         "127.0.70.27",
         {},
         "Updating Target Firmware to NUV@127.0.70.28",
         "SIGTERM",
         "stopped by SIGTERM during the flash wait; the device at 127.0.70.28 had received the "
         "whole image (4.1.12(a)): check its version before upgrading again",
         true},
        {"delivery",
         "127.0.70.14",
         "127.0.70.13",
         {kSilent, "100"},
         "51200/751211 Bytes",
         "Escape",
         "cancelled during the delivery; the device at 127.0.70.14 had acknowledged 51200 of "
         "751211 bytes of the image (4.1.12(a))",
         false},
        {"delivery-ctrl-c",
         "127.0.70.16",
         "127.0.70.15",
         {kSilent, "100"},
         "51200/751211 Bytes",
         "C-c",
         "interrupted during the delivery; the device at 127.0.70.16 had acknowledged 51200 of "
         "751211 bytes of the image (4.1.12(a))",
         false},
        // The delivery gives up after its quiet time; the flash wait follows.
        {"flash-after-part",
         "127.0.70.18",
         "127.0.70.17",
         {kSilent, "100"},
         "Updating Target Firmware to NUV@127.0.70.18",
         "Escape",
         "cancelled during the flash wait after an incomplete delivery; the device at "
         "127.0.70.18 had acknowledged 51200 of 751211 bytes of the image (4.1.12(a))",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto sim = device(c.device, c.label, c.device_args);
        Terminal t(c.label, c.pc, {.clock_scale = 1});
        ASSERT_TRUE(t.started()) << "tmux did not start";
        walk_to_upgrade(t, c.device);
        // One button, focused: no Tab to offer; Enter and Escape press it.
        t.wait_for_bar(c.screen, kCancelBar, kUpgradeMs);
        bool escape = std::string(c.key) == "Escape", term = std::string(c.key) == "SIGTERM";
        if (term)
            t.signal(SIGTERM);
        else
            t.keys({c.key});
        if (escape) {
            // The box's one button: Enter, Space and Escape all press it.
            t.wait_for_bar("Upgrade Failed: User Abort", kOkBoxBar);
            t.keys({"Enter"});
        }
        EXPECT_EQ(t.wait_exit(), escape ? 0 : term ? 128 + SIGTERM : 130);
        EXPECT_EQ(t.errors(), std::string("nuv-upgrade: ") + c.line + "\n");
        std::string image = file_bytes(work_path(std::string(c.label) + ".image"));
        EXPECT_EQ(image == file_bytes(NUV_RELEASE_IMAGE), c.whole);
    }
}

// One step of a walk through the screens: what the person gives (tmux key
// names; "=text" is typed; "~text" waits until the screen no longer shows
// the text, as keys after a box's must not reach the box), then the screen
// it leads to, known by a text it shows, and that screen's key bar, which
// must be its bottom line, whole.
struct Step {
    const char *name;
    std::vector<std::string> input;
    const char *shows;
    const char *bar;
    bool every_size = false;  // checked at larger sizes too
};

struct Walk {
    const char *label, *device, *pc;
    std::vector<std::string> device_args;
    int clock_scale;
    std::vector<Step> steps;
    const char *line;  // the outcome, on standard error, once Enter ends the run
};

// Sizes from the smallest the screens are made for; the walk goes back to
// 80 by 24 after them.
constexpr int kSizes[][2] = {{81, 25}, {90, 28}, {100, 30}, {132, 43}, {80, 24}};

// Every screen at 80 by 24 leaves the bottom line to its key bar, whole:
// a screen taller than the rows above it is fitted to them, and no text of
// an earlier screen stays on the line. The address screen's list has the
// longest bar; the upload screen stays while the device has stopped
// acknowledging, the connecting screen while the device's reply never ends.
TEST(TtyFrontEnd, EveryScreenLeavesTheBottomLineToItsWholeKeyBar)
{
    const char *kMoveOkCancel = "Tab/Shift-Tab: move   Enter: OK   Esc: Cancel";
    const Walk walks[] = {
        {"walk",
         "127.0.70.20",
         "127.0.70.19",
         {"--password", "s3cret", "--fetch-delay-ms", "1500", "--silent-after-block", "100"},
         10,
         {
             {"warning",
              {},
              "any onus on the end user",
              "Tab/Shift-Tab: move   Enter: Cancel   Space: press   Esc: Cancel",
              true},
             {"address",
              {"BTab", "Space"},
              "Please enter IP address of your NUV:",
              kMoveOkCancel,
              true},
             {"the PC address list",
              {"Tab"},
              "Your IP Address {",
              "Tab/Shift-Tab: move  Enter: OK  Esc: Cancel  Up/Down: change  F4: open list"},
             {"its pick list",
              {"F4"},
              "Your IP Address {",
              "Up/Down: choose   Enter: take   Esc: close list"},
             {"a refused address",
              {"Escape", "BTab", "=999.1.2.3", "Enter"},
              "Invalid IP Address",
              kOkBoxBar,
              true},
             {"password",
              {"Enter", "~Invalid IP Address", "C-u", "=127.0.70.20", "Enter"},
              "Password {",
              kMoveOkCancel,
              true},
             {"its notice, which scrolls",
              {"=s3cret", "Tab"},
              "[******",
              "Tab/Shift-Tab: move   Enter: OK   Esc: Cancel   Up/Down/PgUp/PgDn: scroll"},
             {"confirm",
              {"Enter"},
              "[NUV-730 ",
              "Tab/Shift-Tab: move   Enter: Upgrade   Space: press   Esc: Cancel",
              true},
             {"waiting", {"Enter"}, "Waiting For Firmware Download Request From NUV", kCancelBar},
             {"upload", {}, "51200/751211 Bytes", kCancelBar},
             {"flash wait", {}, "Updating Target Firmware to NUV@127.0.70.20", kCancelBar},
             {"the failure box", {}, "Upgrade Failed: Firmware Upload Incomplete", kOkBoxBar, true},
         },
         "Upgrade Failed: Firmware Upload Incomplete"},
        {"connecting",
         "127.0.70.22",
         "127.0.70.21",
         {"--endless-reply", "--fault-connections", "1"},
         100,
         {
             {"warning",
              {},
              "any onus on the end user",
              "Tab/Shift-Tab: move   Enter: Cancel   Space: press   Esc: Cancel"},
             {"address", {"BTab", "Space"}, "Please enter IP address of your NUV:", kMoveOkCancel},
             {"connecting",
              {"=127.0.70.22", "Enter"},
              "Connecting with NUV@127.0.70.22",
              kCancelBar,
              true},
             {"the cancel's box", {"Escape"}, "Upgrade Failed: User Abort", kOkBoxBar, true},
         },
         "Upgrade Failed: User Abort"},
    };
    for (const Walk &w : walks) {
        SCOPED_TRACE(w.label);
        auto sim = device(w.device, w.label, w.device_args);
        Terminal t(w.label, w.pc, {.clock_scale = w.clock_scale});
        ASSERT_TRUE(t.started()) << "tmux did not start";
        for (const Step &step : w.steps) {
            SCOPED_TRACE(step.name);
            for (const std::string &input : step.input) {
                if (input[0] == '=')
                    t.type(input.substr(1));
                else if (input[0] == '~')
                    t.wait_for_gone(input.substr(1));
                else
                    t.keys({input});
            }
            std::string shown = t.wait_for_bar(step.shows, step.bar, kUpgradeMs);
            EXPECT_EQ(rows_of(shown).size(), 25u) << "an 80 by 24 screen and the last newline";
            if (!step.every_size)
                continue;
            for (const auto &size : kSizes) {
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
                t.resize(size[0], size[1]);
                shown = t.wait_for_bar(step.shows, step.bar);
                EXPECT_EQ(rows_of(shown).size(), static_cast<size_t>(size[1]) + 1) << shown;
            }
        }
        t.keys({"Enter"});
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_EQ(t.errors(), std::string("nuv-upgrade: ") + w.line + "\n");
    }
}

// The focus and the default button show in the characters themselves, so
// a terminal without colours shows them too: the focused control between
// braces, whatever its kind, and the button Enter presses between angle
// brackets, in a message box as in a dialog.
TEST(TtyFrontEnd, FocusAndTheDefaultShowWithoutColours)
{
    auto sim = device("127.0.70.24", "vt100", {"--password", "s3cret"});
    Terminal t("vt100", "127.0.70.23", {.term = "vt100"});
    ASSERT_TRUE(t.started()) << "tmux did not start";
    t.wait_for("any onus on the end user");
    t.keys({"BTab", "Space"});
    t.wait_for("Version 4.1.12(a)");
    t.type("127.0.70.24");
    // The address field; the list and OK, the default, not focused.
    std::string address = t.wait_for("{127.0.70.24 ");
    EXPECT_TRUE(on_one_row(address, {"Your IP Address", "[127.0.70.23 "})) << address;
    EXPECT_NE(address.find("[   <OK>   ]"), std::string::npos) << address;
    t.keys({"Tab"});
    address = t.wait_for("Your IP Address {127.0.70.23 ");
    EXPECT_NE(address.find(" v}"), std::string::npos) << address;
    EXPECT_NE(address.find("[127.0.70.24 "), std::string::npos) << address;

    // The only button of a box has the focus and is the default.
    t.keys({"BTab", "C-u"});
    t.type("999.1.2.3");
    t.keys({"Enter"});
    std::string box = t.wait_for("Invalid IP Address");
    EXPECT_NE(box.find("{  <OK>  }"), std::string::npos) << box;
    t.keys({"Enter"});
    t.wait_for_gone("Invalid IP Address");
    t.keys({"C-u"});
    t.type("127.0.70.24");
    t.keys({"Enter"});

    // The edit boxes of the password screen.
    std::string password = t.wait_for("Password {");
    EXPECT_TRUE(on_one_row(password, {"User", "[admin "})) << password;
    t.keys({"BTab"});
    password = t.wait_for("User {admin ");
    EXPECT_TRUE(on_one_row(password, {"Password", "[ "})) << password;
    t.keys({"Escape"});
    t.wait_for("Upgrade Failed: User Abort");
    t.keys({"Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
}

// A device's texts are data: control characters in them (ESC, BEL, the C1
// controls as single bytes and in UTF-8) and the bidi controls reach the
// terminal only as visible escapes, on the screens and in the line left
// after the run. Checked on the bytes the pane gets and on what the
// terminal made of them: no title set, nothing erased.
TEST(TtyFrontEnd, DeviceTextsReachTheTerminalOnlyAsVisibleEscapes)
{
    const std::string osc = "\x1b]0;OWNED\x07", erase = "\x1b[2J";
    auto sim =
        device("127.0.70.26", "hostile",
               {"--serial-number", erase + "FM50", "--mac-address",
                "\xc2\x9b"
                "2J00:0E",
                "--software-version",
                "4.0\x9d"
                "0;OWNED\x07",
                "--hardware-version",
                "\xe2\x80\xae"
                "2.1",
                "--product-name", "NUV" + osc, "--report-version", "4.1.12(a)" + osc + erase});
    Terminal t("hostile", "127.0.70.25", {.record = true});
    ASSERT_TRUE(t.started()) << "tmux did not start";
    std::string before = t.title();
    std::string confirm = walk_to_upgrade(t, "127.0.70.26", "[NUV\\x1B]0;OWNE");
    for (const Labelled &l :
         {Labelled{"Serial Number", "[\\x1B[2JFM50 "}, Labelled{"MAC Address", "[\\u009B2J00:0E "},
          Labelled{"Software Version", "[4.0\\x9D0;OWNE"},
          Labelled{"Hardware Version", "[\\u202E2.1 "}})
        EXPECT_TRUE(on_one_row(confirm, l)) << l.label << " " << l.field << "\nin:\n" << confirm;
    EXPECT_EQ(t.title(), before);
    t.wait_for("Upgrade Successful!", kUpgradeMs);
    t.wait_for("4.1.12(a)\\x1B]0;OWN");
    t.keys({"Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
    constexpr char kLine[] =
        "nuv-upgrade: NUV@127.0.70.26 Upgrade Successful! Version "
        "4.1.12(a)\\x1B]0;OWNED\\x07\\x1B[2J\n";
    EXPECT_EQ(t.errors(), kLine);
    // The pane has shown the line too, and kept its title.
    EXPECT_NE(t.joined_screen().find(std::string(kLine, sizeof kLine - 2)), std::string::npos)
        << t.joined_screen();
    EXPECT_EQ(t.title(), before);

    std::string pane = t.recorded();
    for (const char *shown :
         {"\\x1B[2JFM50", "\\u009B2J00:0", "4.0\\x9D0;OWN", "\\u202E2.1", "NUV\\x1B]0;OWN"})
        EXPECT_NE(pane.find(shown), std::string::npos) << shown;
    for (const std::string &raw :
         {osc, std::string("OWNED\x07"), erase + "FM50", std::string("\x9b"), std::string("\x9d"),
          std::string("\xe2\x80\xae")})
        EXPECT_EQ(pane.find(raw), std::string::npos) << "raw bytes reached the terminal";
    EXPECT_EQ(pane.find("\x1b]"), std::string::npos) << "no title or other OSC was sent";
}

// The address screen's question when the PC address picked is not the one
// the system reaches the device from (here 127.0.0.1, the source of every
// loopback route, listed second): a Yes/No box with the default caption,
// its whole text shown, and its buttons' letters press them. No goes on
// from the address picked.
TEST(TtyFrontEnd, TheAddressQuestionIsShownWholeAndItsLettersAnswerIt)
{
    auto sim = device("127.0.70.10", "question", {});
    Terminal t("question", "127.0.70.9,127.0.0.1");
    ASSERT_TRUE(t.started()) << "tmux did not start";

    t.wait_for("any onus on the end user");
    t.keys({"BTab", "Space"});
    t.wait_for("Version 4.1.12(a)");
    t.type("127.0.70.10");
    t.wait_for("{127.0.70.10 ");
    t.keys({"Enter"});

    // Yes, the first button, has the focus and is the default; Escape does
    // nothing in a box without Cancel.
    std::string box = t.wait_for_bar("Use 127.0.0.1?", "Tab/Left/Right: move   Enter/Space: Yes");
    EXPECT_NE(box.find("{ <Yes>  }"), std::string::npos) << box;
    EXPECT_NE(box.find("[   No   ]"), std::string::npos) << box;
    std::string flat;
    for (const std::string &row : rows_of(box)) {
        size_t left = row.find('|'), right = row.rfind('|');
        if (left != std::string::npos && right > left)
            flat += row.substr(left + 1, right - left - 1) + " ";
    }
    std::string words;
    for (char c : flat)
        if (c != ' ' || (!words.empty() && words.back() != ' '))
            words += c;
    EXPECT_NE(words.find("This PC's address 127.0.70.9 is not on the NUV's network, but "
                         "127.0.0.1 is."),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("Error"), std::string::npos) << box;
    EXPECT_NE(box.find("Yes"), std::string::npos) << box;
    EXPECT_NE(box.find("No"), std::string::npos) << box;
    t.keys({"x"});  // no button has that letter: the box stays
    t.keys({"n"});
    t.wait_for("[NUV-730 ");
    t.keys({"Escape"});
    t.wait_for("Upgrade Failed: User Abort");
    t.keys({"Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
    std::string log = file_bytes(work_path("question.log"));
    EXPECT_NE(log.find("\"peer\":\"127.0.70.9:"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"peer\":\"127.0.0.1:"), std::string::npos) << log;
}

}  // namespace
