// tests/lan/test_lan.cpp: whole upgrades of the native program on LANs the
// test makes itself: the program in the PC's network namespace, finding
// the PC's address on its own, and the simulated device in the device's,
// joined by a veth pair or by a slow and lossy link. The device fetches
// with its own TFTP client or with a real one of the system's, and what
// crossed the link is read back from a packet socket.
//
// Each test prints a line starting "lan-report" with what the client asked
// for, what it was granted and how long the delivery took.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/whole_run.h"
#include "tests/lan/lan_host.h"
#include "tests/lan/wire_watch.h"

namespace {

using namespace wholerun;

constexpr int kYes = 6, kNo = 7;     // IDYES, IDNO
constexpr unsigned kYesNoStyle = 4;  // MB_YESNO
constexpr const char kNotVerified[] =
    "Upgrade Not Verified: No Response From NUV After Upload\r\n\r\nThe firmware was delivered, "
    "but the NUV did not answer afterwards, so its new version could not be checked.";
constexpr const char kReleaseVersion[] = "4.1.12(a)";

// The test LANs: private addresses that exist only inside the test's own
// namespaces.
constexpr const char kPcAddress[] = "10.78.0.1", kDeviceAddress[] = "10.78.0.2";
constexpr const char kPcTunAddress[] = "10.78.1.1", kDeviceTunAddress[] = "10.78.1.2";
constexpr const char kPrefix[] = "/24";

// The program's flash wait: 937 ticks of 32 ms on its own clock.
constexpr double kFlashWaitMs = 937 * 32;
// The least time from one re-query's start to the next, on the program's clock.
constexpr double kRequerySpacingMs = 3000;

std::string work_folder(const std::string &label)
{
    std::string folder = std::string(LAN_WORK) + "/" + label;
    mkdir(LAN_WORK, 0755);
    mkdir(folder.c_str(), 0755);
    return folder;
}

const std::string &release_image()
{
    static const std::string bytes = lan::file_text(NUV_RELEASE_IMAGE);
    return bytes;
}

std::string option_value(const std::vector<std::pair<std::string, std::string>> &options,
                         const std::string &name)
{
    for (const auto &[key, value] : options) {
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == name)
            return value;
    }
    return "";
}

// How the device fetches the image: with its own client (no command) or
// with a real client, run as the device's fetch command.
struct Client {
    const char *label;
    const char *program;  // must be installed; null for the device's own client
    const char *command;  // sh words: $1 address, $2 port, $3 name, $4 file
    bool lossy;           // also across the lossy link
};

const Client kClients[] = {
    {"device_sim", nullptr, nullptr, true},
    {"curl", "curl", "curl --silent --show-error --max-time 60 --output \"$4\" \"tftp://$1:$2/$3\"",
     true},
    {"curl_blksize_1024", "curl",
     "curl --silent --show-error --max-time 60 --tftp-blksize 1024 --output \"$4\" "
     "\"tftp://$1:$2/$3\"",
     false},
    {"curl_no_options", "curl",
     "curl --silent --show-error --max-time 60 --tftp-no-options --output \"$4\" "
     "\"tftp://$1:$2/$3\"",
     false},
    {"tftp_hpa", "tftp", "tftp -m binary \"$1\" \"$2\" -c get \"$3\" \"$4\"", false},
    {"atftp", "atftp", "atftp --get --remote-file \"$3\" --local-file \"$4\" \"$1\" \"$2\"", false},
    {"atftp_blksize_1024", "atftp",
     "atftp --option \"blksize 1024\" --get --remote-file \"$3\" --local-file \"$4\" \"$1\" "
     "\"$2\"",
     false},
    {"atftp_tsize", "atftp",
     "atftp --option tsize --get --remote-file \"$3\" --local-file \"$4\" \"$1\" \"$2\"", false},
    {"atftp_timeout_1", "atftp",
     "atftp --option \"timeout 1\" --get --remote-file \"$3\" --local-file \"$4\" \"$1\" \"$2\"",
     false},
    {"busybox", "busybox", "busybox tftp -g -r \"$3\" -l \"$4\" \"$1\" \"$2\"", false},
    {"busybox_blksize_1024", "busybox", "busybox tftp -b 1024 -g -r \"$3\" -l \"$4\" \"$1\" \"$2\"",
     false},
    // Both options beyond the device contract: the largest block and a
    // window of sixteen (RFC 2348, RFC 7440), on a clean and a lossy link.
    {"atftp_window_16_blksize_1428", "atftp",
     "atftp --option \"windowsize 16\" --option \"blksize 1428\" --get --remote-file \"$3\" "
     "--local-file \"$4\" \"$1\" \"$2\"",
     true},
    {"curl_blksize_1428", "curl",
     "curl --silent --show-error --max-time 60 --tftp-blksize 1428 --output \"$4\" "
     "\"tftp://$1:$2/$3\"",
     false},
};

std::vector<Client> lossy_clients()
{
    std::vector<Client> out;
    for (const Client &c : kClients)
        if (c.lossy)
            out.push_back(c);
    return out;
}

void PrintTo(const Client &c, std::ostream *out) { *out << c.label; }

std::string client_name(const ::testing::TestParamInfo<Client> &info) { return info.param.label; }

// The simulator's options that make the device fetch with `c`: a small
// script, since the simulator splits its command at blanks and some
// clients take options with blanks inside.
std::vector<std::string> fetch_options(const Client &c, const std::string &folder)
{
    if (c.command == nullptr)
        return {};
    EXPECT_EQ(folder.find(' '), std::string::npos) << "the simulator splits its command at blanks";
    std::string script = folder + "/fetch.sh";
    std::ofstream out(script);
    out << "#!/bin/sh\n# " << c.label << ": $1 address, $2 port, $3 name, $4 file\nexec "
        << c.command << "\n";
    return {"--tftp-command", "/bin/sh " + script + " {address} {port} {name} {file}"};
}

// One upgrade on a test LAN: the watch on the device's link, the simulated
// device, and the program, started in that order and stopped in reverse.
struct RunSettings {
    std::string label;
    std::string device_link = "dev0";
    std::string pc_address = kPcAddress, device_address = kDeviceAddress;
    // The entry picked on the address screen when it is not pc_address,
    // and the button pressed on the question that picking it brings (0: no
    // question may come).
    std::string picked_address;
    int question_answer = 0;
    std::vector<std::string> device_args;
    const char *clock_scale = "100";
    double flash_seconds = 0.1;
};

class LanRun {
public:
    LanRun(const lan::Hosts &hosts, const RunSettings &settings)
        : settings_(settings), folder_(work_folder(settings.label)),
          image_out_(folder_ + "/received.bin"), log_(folder_ + "/device.log")
    {
        std::remove(image_out_.c_str());
        std::remove(log_.c_str());
        watch_ = std::make_unique<lan::WireWatch>(hosts.device(), settings.device_link);
        EXPECT_TRUE(watch_->ok()) << watch_->error();
        // clang-format off
        std::vector<std::string> args = {
            NUV_DEVICE_SIM, "--address", settings.device_address, "--port", "80",
            "--max-seconds", "300", "--log", log_, "--image-out", image_out_,
            "--flash-seconds", std::to_string(settings.flash_seconds), "--fetch-delay-ms", "50",
            "--product-name", "NUV-730", "--software-version", "4.0.3(b)"};
        // clang-format on
        args.insert(args.end(), settings.device_args.begin(), settings.device_args.end());
        device_ = std::make_unique<lan::Child>(hosts.device(), args, folder_ + "/device.out",
                                               folder_ + "/device.err");
        ready_ = !device_->wait_for_line("listening ", Limit(10000)).empty();
        EXPECT_TRUE(ready_) << "the simulator did not start: " << device_->errors();
        // No NUV_HOST_ADDRESSES: the program finds the PC's addresses itself.
        program_ =
            std::make_unique<Program>(std::vector<std::string>{lan::find_program("ip"), "netns",
                                                               "exec", hosts.pc(), NUV_UPGRADE},
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"NUV_CLOCK_SCALE", settings.clock_scale}});
    }

    ~LanRun()
    {
        std::string report = e2e::sanitizer_report(e2e::settled_error_output(*program_));
        EXPECT_EQ(report, "") << "in the program";
        program_.reset();
        device_->stop();
        EXPECT_EQ(e2e::sanitizer_report(device_->errors()), "") << "in the simulator";
        watch_->stop();
    }

    LanRun(const LanRun &) = delete;
    LanRun &operator=(const LanRun &) = delete;

    bool ready() const { return ready_ && watch_->ok(); }
    Program &p() { return *program_; }
    const std::string &folder() const { return folder_; }
    std::string received_image() const { return lan::file_text(image_out_); }
    const std::string &device_log() const { return log_; }

    // Warning and address screens: checks that the address list holds
    // exactly `offered`, picks `pc_address` from it, types the device's
    // address and goes on. False when the list is not as expected.
    bool enter_address(const std::vector<std::string> &offered)
    {
        Event warning = p().wait_open(IDD_WARNING);
        if (!warning)
            return false;
        p().click(warning.handle, kOk);
        Event address = p().wait_open(IDD_PHONE_ADDRESS);
        if (!address)
            return false;
        std::vector<std::string> items = p().dump(address.handle).control(IDC_LOCAL_ADDRESS).items;
        std::vector<std::string> sorted_items = items, sorted_offered = offered;
        std::sort(sorted_items.begin(), sorted_items.end());
        std::sort(sorted_offered.begin(), sorted_offered.end());
        EXPECT_EQ(sorted_items, sorted_offered) << "the PC's addresses the program offers";
        const std::string &picked =
            settings_.picked_address.empty() ? settings_.pc_address : settings_.picked_address;
        auto chosen = std::find(items.begin(), items.end(), picked);
        if (sorted_items != sorted_offered || chosen == items.end())
            return false;
        if (chosen != items.begin())
            p().select(address.handle, IDC_LOCAL_ADDRESS, static_cast<int>(chosen - items.begin()));
        p().type(address.handle, IDC_DEVICE_ADDRESS, settings_.device_address);
        p().click(address.handle, kOk);
        // OK leads to the connecting screen, through the question about the
        // PC address when one is expected, and straight on otherwise.
        Event next = p().wait_for(
            [](const Event &e) {
                return e.kind == Event::Kind::msgbox ||
                       (e.kind == Event::Kind::open && e.template_id == IDD_CONNECTING);
            },
            "the connecting screen or a message box");
        if (settings_.question_answer == 0) {
            EXPECT_NE(next.kind, Event::Kind::msgbox) << "a box after OK: " << next.text;
        } else {
            EXPECT_EQ(next.kind, Event::Kind::msgbox) << "no question about the PC address";
            if (next.kind != Event::Kind::msgbox)
                return false;
            question_ = next;
            p().press(next.handle, settings_.question_answer);
            next = p().wait_open(IDD_CONNECTING);
        }
        connecting_ = next;
        return next.kind == Event::Kind::open;
    }

    // The question the address screen asked, when it asked one, and the
    // connecting screen that followed OK.
    const Event &question() const { return question_; }
    const Event &connecting() const { return connecting_; }

    bool confirm()
    {
        Event screen = p().wait_open(IDD_CONFIRM);
        if (screen)
            p().click(screen.handle, kOk);
        return static_cast<bool>(screen);
    }

    // The upload screen; an empty event when it does not come.
    Event upload(Limit limit = Limit(20000)) { return p().wait_open(IDD_UPLOAD, limit); }

    // The end of the run: the success screen (its dump, then OK) or a
    // message box (its text, then OK), whichever comes first.
    struct Outcome {
        Dump success;
        std::string box_caption, box_text;
        bool ended = false;  // false: neither came within the limit
    };
    Outcome outcome(Limit limit)
    {
        Outcome o;
        Event e = p().wait_for(
            [](const Event &e) {
                return e.kind == Event::Kind::msgbox ||
                       (e.kind == Event::Kind::open && e.template_id == IDD_SUCCESS);
            },
            "the success screen or a message box", limit);
        if (!e)
            return o;
        o.ended = true;
        if (e.kind == Event::Kind::msgbox) {
            o.box_caption = e.caption;
            o.box_text = e.text;
            p().press(e.handle, kOk);
        } else {
            o.success = p().dump(e.handle);
            p().click(e.handle, kOk);
        }
        return o;
    }

    // What crossed the device's link; ends the watch, so it is asked for
    // once the run is over.
    std::vector<lan::WirePacket> wire()
    {
        watch_->stop();
        return watch_->packets();
    }
    unsigned wire_drops()
    {
        watch_->stop();
        return watch_->drops();
    }
    lan::TftpTransfer transfer()
    {
        return lan::tftp_transfer(wire(), lan::address_value(settings_.pc_address),
                                  lan::address_value(settings_.device_address));
    }
    std::vector<lan::ConnectAttempt> connects()
    {
        return lan::connect_attempts(wire(), lan::address_value(settings_.pc_address),
                                     lan::address_value(settings_.device_address), 80);
    }

    // The simulator's log records of one event kind ("fetch", "flash"...),
    // or its connection records for "connection".
    std::vector<Json> device_records(const std::string &what) const
    {
        std::vector<Json> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            Json record;
            if (!simtest::parse_json(line, record))
                continue;
            bool wanted = what == "connection"
                              ? record.has("connection")
                              : record.has("event") && record["event"].text == what;
            if (wanted)
                out.push_back(record);
        }
        return out;
    }

private:
    RunSettings settings_;
    std::string folder_, image_out_, log_;
    std::unique_ptr<lan::WireWatch> watch_;
    std::unique_ptr<lan::Child> device_;
    std::unique_ptr<Program> program_;
    bool ready_ = false;
    Event question_, connecting_;
};

// Every test needs root, for the namespaces and the ports below 1024; run
// without it, the program's tests are skipped with the reason
// (tests/support/needs_privilege.cpp).
class Lan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the LAN tests need root: they make network namespaces, veth pairs "
                            "and TUN devices, and the device and the program listen on ports "
                            "80 and 69";
        ASSERT_NE(lan::find_program("ip"), "") << "no `ip` program: run scripts/setup test";
        // The test hook must not leak in from the caller's environment.
        unsetenv("NUV_HOST_ADDRESSES");
        static bool swept = false;
        if (!swept) {
            swept = true;
            int removed = lan::remove_stale_namespaces();
            if (removed > 0)
                std::printf("removed %d namespaces left by earlier runs\n", removed);
        }
        static int number = 0;
        hosts_ = std::make_unique<lan::Hosts>(number++);
        ASSERT_TRUE(hosts_->ok()) << hosts_->error();
    }

    void TearDown() override { hosts_.reset(); }

    lan::Hosts &hosts() { return *hosts_; }

    void join_by_veth()
    {
        ASSERT_TRUE(hosts().join_by_veth("pc0", std::string(kPcAddress) + kPrefix, "dev0",
                                         std::string(kDeviceAddress) + kPrefix))
            << hosts().error();
    }

private:
    std::unique_ptr<lan::Hosts> hosts_;
};

void report(const std::string &label, const std::string &link, const lan::TftpTransfer &t,
            bool upgraded)
{
    std::string granted = !t.requested ? "-"
                          : t.oack     ? lan::options_text(t.granted)
                          : t.first_answer == 3
                              ? "(no OACK: DATA 1)"
                              : "(first answer opcode " + std::to_string(t.first_answer) + ")";
    std::printf(
        "lan-report | %s | %s | %s | %s | %zu-byte blocks, %ld blocks, %ld DATA sent | "
        "%s | %.0f ms |\n",
        label.c_str(), link.c_str(), lan::options_text(t.asked).c_str(), granted.c_str(),
        t.largest_block, t.blocks, t.data_packets, upgraded ? "upgraded" : "FAILED", t.delivery_ms);
    std::fflush(stdout);
}

// What the wire shows of a delivery that the device took whole: the
// request answered as the options it carried call for, every block but
// the last of the size the two ends agreed on, and the image complete.
void expect_sound_transfer(const lan::TftpTransfer &t)
{
    ASSERT_TRUE(t.requested) << "no read request crossed the link";
    if (t.asked.empty()) {
        EXPECT_EQ(t.first_answer, kTftpData) << "a request without options is answered by DATA";
        EXPECT_EQ(t.first_block, 1);
    } else {
        EXPECT_EQ(t.first_answer, kTftpOack) << "a request with options is answered by an OACK";
        if (!option_value(t.asked, "tsize").empty()) {
            EXPECT_EQ(option_value(t.granted, "tsize"), std::to_string(release_image().size()));
        }
    }
    std::string granted_size = option_value(t.granted, "blksize");
    size_t block_size = granted_size.empty() ? 512 : std::stoul(granted_size);
    EXPECT_EQ(t.largest_block, block_size) << "the blocks have the size the OACK granted";
    EXPECT_EQ(t.blocks, static_cast<long>(release_image().size() / block_size + 1));
    EXPECT_EQ(t.bytes, static_cast<long>(release_image().size()));
}

// A whole upgrade through to the success screen; false (after saying why)
// when it ends otherwise.
bool upgrade_to_success(LanRun &run, const std::vector<std::string> &offered, Limit limit)
{
    if (!run.ready())
        return false;
    if (!run.enter_address(offered) || !run.confirm()) {
        ADD_FAILURE() << "the run did not reach the confirm screen; the program wrote:\n"
                      << run.p().transcript();
        return false;
    }
    LanRun::Outcome end = run.outcome(limit);
    EXPECT_TRUE(end.ended) << "neither a success screen nor a message box; the program wrote:\n"
                           << run.p().transcript();
    EXPECT_EQ(end.box_text, "") << "a message box instead of the success screen";
    bool succeeded = end.ended && end.box_text.empty();
    if (succeeded) {
        EXPECT_EQ(end.success.control(IDC_SOFTWARE_VERSION).text, kReleaseVersion);
    }
    EXPECT_EQ(run.p().wait_exit(), 0);
    return succeeded;
}

// A whole upgrade with the image checked and the transfer read off the
// wire.
struct Delivery {
    bool upgraded = false;  // the success screen, and the device holds the image intact
    lan::TftpTransfer transfer;
};

Delivery deliver(lan::Hosts &hosts, const RunSettings &settings, Limit limit)
{
    Delivery d;
    LanRun run(hosts, settings);
    bool succeeded = upgrade_to_success(run, {settings.pc_address}, limit);
    std::string image = run.received_image();
    d.upgraded = succeeded && image == release_image();
    EXPECT_TRUE(image == release_image())
        << "the device holds " << image.size() << " bytes, not the " << release_image().size()
        << " of the program's image";
    d.transfer = run.transfer();
    EXPECT_EQ(run.wire_drops(), 0u) << "the watch missed packets";
    return d;
}

void expect_installed(const Client &c)
{
    if (c.program != nullptr) {
        EXPECT_NE(lan::find_program(c.program), "")
            << c.program << " is not installed: run scripts/setup test";
    }
}

// ---- the device's fetch by each client, on a veth pair ------------------------------

class ClientFetch : public Lan, public ::testing::WithParamInterface<Client> {};

TEST_P(ClientFetch, UpgradesTheDeviceWithAnIntactImage)
{
    const Client &c = GetParam();
    expect_installed(c);
    ASSERT_FALSE(HasFailure());
    join_by_veth();
    RunSettings settings;
    settings.label = std::string("client_") + c.label;
    settings.device_args = fetch_options(c, work_folder(settings.label));
    Delivery d = deliver(hosts(), settings, Limit(60000));
    report(c.label, "veth", d.transfer, d.upgraded);
    if (d.transfer.requested) {
        expect_sound_transfer(d.transfer);
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientFetch, ::testing::ValuesIn(kClients), client_name);

// What a device's log shows of its web connections: the PC address each
// came from, and the PC address each upgrade command named, in order.
struct DeviceConnections {
    std::vector<std::string> peers;
    std::vector<std::string> commanded;
};

DeviceConnections device_connections(const std::string &log)
{
    DeviceConnections seen;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        Json c;
        if (!simtest::parse_json(line, c) || !c.has("connection"))
            continue;
        seen.peers.push_back(c["peer"].text.substr(0, c["peer"].text.find(':')));
        if (c["upgrade"].type == Json::Type::object)
            seen.commanded.push_back(c["upgrade"]["address"].text);
    }
    return seen;
}

// ---- the PC's own addresses -----------------------------------------------------

// A PC on two LANs, the device on the second one made, and a third link
// that is down: the program offers the two addresses of the links that are
// up, without loopback, and every request goes out from the one chosen.
TEST_F(Lan, PcOnTwoLansUpgradesOverTheAddressChosen)
{
    ASSERT_TRUE(hosts().add_spare_link("pc1", "10.78.2.1/24", true)) << hosts().error();
    ASSERT_TRUE(hosts().add_spare_link("pc2", "10.78.3.1/24", false)) << hosts().error();
    join_by_veth();
    RunSettings settings;
    settings.label = "two_lans";
    LanRun run(hosts(), settings);
    EXPECT_TRUE(upgrade_to_success(run, {"10.78.2.1", kPcAddress}, Limit(60000)));
    EXPECT_TRUE(run.received_image() == release_image());
    DeviceConnections seen = device_connections(run.device_log());
    EXPECT_EQ(seen.peers, std::vector<std::string>(seen.peers.size(), kPcAddress));
    EXPECT_EQ(seen.commanded, std::vector<std::string>{kPcAddress}) << "one upgrade command";
}

// A PC on two LANs, the device on the second link made, and the address of
// the first one picked: OK asks, in a Yes/No box with the default caption,
// whether to use the address the system reaches the device from. Yes takes
// it, and the whole upgrade runs from it; looking the address up sent
// nothing to the device.
TEST_F(Lan, PcOnTwoLansOffersTheAddressThatReachesTheDeviceAndYesTakesIt)
{
    ASSERT_TRUE(hosts().add_spare_link("pc1", "10.78.2.1/24", true)) << hosts().error();
    join_by_veth();
    RunSettings settings;
    settings.label = "two_lans_yes";
    settings.picked_address = "10.78.2.1";
    settings.question_answer = kYes;
    LanRun run(hosts(), settings);
    EXPECT_TRUE(upgrade_to_success(run, {"10.78.2.1", kPcAddress}, Limit(60000)));
    EXPECT_EQ(run.question().style, kYesNoStyle);
    EXPECT_EQ(run.question().caption, "Error");
    EXPECT_EQ(run.question().text,
              "This PC's address 10.78.2.1 is not on the NUV's network, but "
              "10.78.0.1 is.\r\n\r\nUse 10.78.0.1?");
    EXPECT_TRUE(run.received_image() == release_image());
    DeviceConnections seen = device_connections(run.device_log());
    EXPECT_EQ(seen.peers, std::vector<std::string>(seen.peers.size(), kPcAddress));
    EXPECT_EQ(seen.commanded, std::vector<std::string>{kPcAddress}) << "one upgrade command";
    for (const lan::WirePacket &w : run.wire())
        EXPECT_FALSE(!w.tcp && w.to_port == 80) << "a datagram to port 80 at " << w.ms << " ms";
}

// The same LANs, and No: the program goes on from the address picked, as
// it did before it asked. From there the device cannot answer (its LAN has
// no way back to 10.78.2.1): its link sees the connection attempts, the
// device never gets a connection, and Cancel ends the run.
TEST_F(Lan, PcOnTwoLansKeepsThePickedAddressWhenTheAnswerIsNo)
{
    ASSERT_TRUE(hosts().add_spare_link("pc1", "10.78.2.1/24", true)) << hosts().error();
    join_by_veth();
    RunSettings settings;
    settings.label = "two_lans_no";
    settings.pc_address = "10.78.2.1";
    settings.question_answer = kNo;
    LanRun run(hosts(), settings);
    ASSERT_TRUE(run.ready());
    ASSERT_TRUE(run.enter_address({"10.78.2.1", kPcAddress})) << run.p().transcript();
    EXPECT_EQ(run.question().text,
              "This PC's address 10.78.2.1 is not on the NUV's network, but "
              "10.78.0.1 is.\r\n\r\nUse 10.78.0.1?");
    // Long enough for the first SYN and its resend 1 s later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(run.p().queued([](const Event &e) { return e.kind == Event::Kind::msgbox; }))
        << "the connecting screen ended by itself";
    run.p().click(run.connecting().handle, kCancel);
    Event box = run.p().wait_msgbox();
    ASSERT_TRUE(box) << run.p().transcript();
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    run.p().press(box.handle, kOk);
    EXPECT_EQ(run.p().wait_exit(), 0);

    std::vector<lan::ConnectAttempt> attempts = run.connects();
    ASSERT_FALSE(attempts.empty()) << "no connection attempt from 10.78.2.1 crossed the link";
    int syns = 0;
    for (const lan::WirePacket &w : run.wire()) {
        syns += w.tcp && w.syn && !w.ack && w.from == lan::address_value("10.78.2.1");
        EXPECT_NE(w.to, lan::address_value("10.78.2.1")) << "the device answered at " << w.ms;
    }
    EXPECT_GE(syns, 2) << "the SYN and its resend";
    EXPECT_TRUE(run.device_records("connection").empty());
}

// ---- nuv-fleet on a PC with two LANs ---------------------------------------------

// A simulated device on port 80 of `address` in the device's namespace,
// keeping the image it receives and its log in `folder`.
std::unique_ptr<lan::Child> start_device(const lan::Hosts &hosts, const std::string &address,
                                         const std::string &folder)
{
    // clang-format off
    std::vector<std::string> args = {
        NUV_DEVICE_SIM, "--address", address, "--port", "80", "--max-seconds", "300",
        "--log", folder + "/device.log", "--image-out", folder + "/received.bin",
        "--flash-seconds", "0.1", "--fetch-delay-ms", "50",
        "--product-name", "NUV-730", "--software-version", "4.0.3(b)"};
    // clang-format on
    std::remove((folder + "/received.bin").c_str());
    std::remove((folder + "/device.log").c_str());
    auto device = std::make_unique<lan::Child>(hosts.device(), args, folder + "/device.out",
                                               folder + "/device.err");
    EXPECT_FALSE(device->wait_for_line("listening ", Limit(10000)).empty())
        << "the simulator did not start: " << device->errors();
    return device;
}

// Two devices, one on each of the PC's two LANs, upgraded by nuv-fleet in
// the PC's namespace. By itself it gives each device the PC address on the
// device's own LAN; with --pc-address it keeps that address for both,
// answers the program's question No for the device on the other LAN, and
// both runs still end (the device's LAN routes back to either address).
TEST_F(Lan, FleetGivesEachDeviceThePcAddressThatReachesIt)
{
    join_by_veth();
    ASSERT_TRUE(hosts().join_by_veth("pc1", "10.78.2.1/24", "dev1", "10.78.2.2/24"))
        << hosts().error();
    struct Case {
        const char *label;
        std::vector<std::string> options;
        const char *first_line;
        std::string pc_for[2];  // for 10.78.0.2 and 10.78.2.2
        bool asked;             // the program asked about 10.78.2.2's address
    };
    const Case cases[] = {
        {"fleet_by_itself",
         {},
         "PC address: for each device, the one that reaches it",
         {kPcAddress, "10.78.2.1"},
         false},
        {"fleet_pc_address",
         {"--pc-address", kPcAddress},
         "PC address: 10.78.0.1",
         {kPcAddress, kPcAddress},
         true},
    };
    const std::string devices[2] = {kDeviceAddress, "10.78.2.2"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = work_folder(c.label);
        std::string logs = folder + "/logs";
        mkdir(logs.c_str(), 0755);
        std::unique_ptr<lan::Child> sims[2];
        for (int i = 0; i < 2; ++i) {
            std::string sim_folder = folder + "/device" + std::to_string(i);
            mkdir(sim_folder.c_str(), 0755);
            sims[i] = start_device(hosts(), devices[i], sim_folder);
        }
        std::ofstream(folder + "/devices.txt") << devices[0] << "\n" << devices[1] << "\n";
        std::remove((folder + "/report.json").c_str());
        std::vector<std::string> argv = {lan::find_program("ip"),
                                         "netns",
                                         "exec",
                                         hosts().pc(),
                                         lan::find_program("env"),
                                         "NUV_CLOCK_SCALE=100",
                                         NUV_FLEET,
                                         "upgrade",
                                         folder + "/devices.txt",
                                         "--program",
                                         NUV_UPGRADE,
                                         "--report",
                                         folder + "/report.json",
                                         "--log-dir",
                                         logs};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string output;
        EXPECT_EQ(lan::run(argv, &output, Limit(120000)), 0) << output;
        EXPECT_NE(output.find(c.first_line), std::string::npos) << output;

        Json report;
        ASSERT_TRUE(simtest::parse_json(lan::file_text(folder + "/report.json"), report)) << output;
        ASSERT_EQ(report.items.size(), 2u) << output;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(devices[i]);
            const Json &r = report.items[static_cast<size_t>(i)];
            EXPECT_EQ(r["outcome"].text, "upgraded") << r["failure_text"].text << r["reason"].text;
            EXPECT_EQ(r["pc_address"].text, c.pc_for[i]);
            EXPECT_NE(output.find(devices[i] + std::string(17 - devices[i].size(), ' ') + "via " +
                                  c.pc_for[i]),
                      std::string::npos)
                << "the device's lines name its PC address\n"
                << output;
            std::string sim_folder = folder + "/device" + std::to_string(i);
            sims[i]->stop();
            EXPECT_TRUE(lan::file_text(sim_folder + "/received.bin") == release_image());
            std::vector<std::string> peers = device_connections(sim_folder + "/device.log").peers;
            EXPECT_FALSE(peers.empty());
            for (const std::string &peer : peers)
                EXPECT_EQ(peer, c.pc_for[i]);
        }
        // The question, and the driver's answer in the transcript.
        std::string transcript = lan::file_text(logs + "/2-10.78.2.2.log");
        EXPECT_EQ(transcript.find("is not on the NUV's network") != std::string::npos, c.asked)
            << transcript;
        if (c.asked) {
            std::size_t press = transcript.find("> press ");
            ASSERT_NE(press, std::string::npos) << transcript;
            std::string line = transcript.substr(press, transcript.find('\n', press) - press);
            EXPECT_EQ(line.substr(line.rfind(' ')), " 7") << "answered No: " << line;
        }
    }
}

// A PC with no link but loopback offers loopback, and nothing else.
TEST_F(Lan, PcWithoutALanOffersLoopbackOnly)
{
    Program p({lan::find_program("ip"), "netns", "exec", hosts().pc(), NUV_UPGRADE});
    Event warning = p.wait_open(IDD_WARNING);
    ASSERT_TRUE(warning);
    p.click(warning.handle, kOk);
    Event address = p.wait_open(IDD_PHONE_ADDRESS);
    ASSERT_TRUE(address);
    EXPECT_EQ(p.dump(address.handle).control(IDC_LOCAL_ADDRESS).items,
              std::vector<std::string>{"127.0.0.1"});
    p.click(address.handle, kCancel);
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(e2e::sanitizer_report(e2e::settled_error_output(p)), "");
}

// ---- a device slow to come back after its flash, and one that never does --------------

// The connection attempts after the delivery, and the least and the most
// time from the start of one to the start of the next, in ms of real time.
struct Requeries {
    std::vector<lan::ConnectAttempt> attempts;
    double least_spacing = 0, most_spacing = 0;
};

Requeries requeries(LanRun &run)
{
    lan::TftpTransfer t = run.transfer();
    Requeries r;
    for (const lan::ConnectAttempt &a : run.connects())
        if (t.ended_ms >= 0 && a.ms > t.ended_ms)
            r.attempts.push_back(a);
    for (size_t i = 1; i < r.attempts.size(); ++i) {
        double spacing = r.attempts[i].ms - r.attempts[i - 1].ms;
        r.least_spacing = i == 1 ? spacing : std::min(r.least_spacing, spacing);
        r.most_spacing = std::max(r.most_spacing, spacing);
    }
    return r;
}

std::string attempts_text(const std::vector<lan::ConnectAttempt> &attempts)
{
    std::string text;
    for (const lan::ConnectAttempt &a : attempts)
        text +=
            std::to_string(static_cast<long>(a.ms)) + (a.refused ? " refused, " : " answered, ");
    return text;
}

// Refused attempts are followed by a pause that makes each up to 3 s on the
// program's clock, which runs `scale` times faster than the real one: no
// sooner, and not on the real clock (that would be `scale` times as long).
// The pause counts from when the program began an attempt; a connection
// that a busy machine put on the wire late shortens the gap after it, so a
// gap is held to two thirds of the spacing and the run as a whole to the
// sum of its spacings, less that third once.
void expect_spacing(const Requeries &r, int scale)
{
    std::string seen = attempts_text(r.attempts);
    double spacing = static_cast<double>(kRequerySpacingMs) / scale;
    EXPECT_GE(r.least_spacing, 2 * spacing / 3) << seen;
    EXPECT_LE(r.most_spacing, 3 * spacing) << seen;
    if (r.attempts.size() > 1) {
        double span = r.attempts.back().ms - r.attempts.front().ms;
        EXPECT_GE(span, static_cast<double>(r.attempts.size() - 1) * spacing - spacing / 3) << seen;
    }
}

// The device's web server stays closed for 5 s after the program's flash
// wait ends; the re-queries, 3 s apart on the program's clock (1 s here),
// meet it when it is back.
TEST_F(Lan, DeviceSlowToComeBackIsFoundByTheLaterRequeries)
{
    constexpr int kScale = 3;
    join_by_veth();
    RunSettings settings;
    settings.label = "slow_to_come_back";
    settings.clock_scale = "3";
    settings.flash_seconds = kFlashWaitMs / kScale / 1000 + 5;
    LanRun run(hosts(), settings);
    ASSERT_TRUE(run.ready());
    ASSERT_TRUE(run.enter_address({kPcAddress}));
    ASSERT_TRUE(run.confirm());
    Event upload = run.upload();
    ASSERT_TRUE(upload) << run.p().transcript();
    // The connecting screen of the re-queries, with its Cancel button.
    Event connecting = run.p().wait_for(
        [&](const Event &e) {
            return e.kind == Event::Kind::open && e.template_id == IDD_CONNECTING &&
                   e.handle > upload.handle;
        },
        "the connecting screen after the flash wait", Limit(30000));
    ASSERT_TRUE(connecting) << run.p().transcript();
    Dump shown = run.p().dump(connecting.handle);
    EXPECT_TRUE(shown.has(kCancel)) << "the re-queries can be cancelled";

    LanRun::Outcome end = run.outcome(Limit(60000));
    ASSERT_TRUE(end.ended) << run.p().transcript();
    EXPECT_EQ(end.box_text, "");
    EXPECT_EQ(end.success.control(IDC_SOFTWARE_VERSION).text, kReleaseVersion);
    EXPECT_EQ(run.p().wait_exit(), 0);
    EXPECT_TRUE(run.received_image() == release_image());

    Requeries r = requeries(run);
    std::string seen = attempts_text(r.attempts);
    std::printf("lan-report | slow device | re-queries at %s |\n", seen.c_str());
    ASSERT_GE(r.attempts.size(), 2u);
    EXPECT_FALSE(r.attempts.back().refused) << "the last re-query found the device";
    long refused = std::count_if(r.attempts.begin(), r.attempts.end(),
                                 [](const lan::ConnectAttempt &a) { return a.refused; });
    // About five: the device stays away 5 s and the attempts come 1 s apart.
    EXPECT_GE(refused, 4) << seen;
    EXPECT_EQ(refused, static_cast<long>(r.attempts.size()) - 1) << seen;
    expect_spacing(r, kScale);
}

// A device that never answers after its flash: ten re-queries, 3 s apart
// on the program's clock, then the box that says the version could not be
// checked, and the end with status 0.
TEST_F(Lan, DeviceThatNeverComesBackIsReportedAsNotVerified)
{
    constexpr int kScale = 10;
    join_by_veth();
    RunSettings settings;
    settings.label = "never_comes_back";
    settings.clock_scale = "10";
    settings.flash_seconds = 3600;
    LanRun run(hosts(), settings);
    ASSERT_TRUE(run.ready());
    ASSERT_TRUE(run.enter_address({kPcAddress}));
    ASSERT_TRUE(run.confirm());
    LanRun::Outcome end = run.outcome(Limit(60000));
    ASSERT_TRUE(end.ended) << run.p().transcript();
    EXPECT_EQ(end.box_caption, kFailureCaption);
    EXPECT_EQ(end.box_text, kNotVerified);
    EXPECT_EQ(run.p().wait_exit(), 0);
    EXPECT_TRUE(run.received_image() == release_image()) << "the firmware was delivered";

    Requeries r = requeries(run);
    std::string seen = attempts_text(r.attempts);
    std::printf("lan-report | device never back | re-queries at %s |\n", seen.c_str());
    EXPECT_EQ(r.attempts.size(), 10u) << seen;
    for (const lan::ConnectAttempt &a : r.attempts)
        EXPECT_TRUE(a.refused) << seen;
    expect_spacing(r, kScale);
}

// ---- a slow and lossy link ----------------------------------------------------------

// What the link did in one direction, from its closing lines.
struct LinkCounts {
    unsigned long received = 0, delivered = 0, lost = 0, duplicated = 0, held = 0, reordered = 0,
                  overflow = 0, unsent = 0, spared = 0;
};

bool read_link_counts(const std::string &output, const char *direction, LinkCounts &c)
{
    size_t at = output.find(std::string(direction) + " received ");
    if (at == std::string::npos)
        return false;
    return std::sscanf(output.c_str() + at + std::strlen(direction),
                       " received %lu delivered %lu lost %lu duplicated %lu held %lu reordered "
                       "%lu overflow %lu unsent %lu spared %lu",
                       &c.received, &c.delivered, &c.lost, &c.duplicated, &c.held, &c.reordered,
                       &c.overflow, &c.unsent, &c.spared) == 9;
}

// The link: 3 ms each way with 2 ms of jitter, 2 % of the packets lost and
// 2 % delivered twice, 3 % held back 20 ms so that later ones overtake
// them. Every lost DATA block or ACK costs the program's resend cycle.
const std::vector<std::string> kLossyLink = {"--delay-ms", "3", "--jitter-ms",  "2",
                                             "--loss",     "2", "--duplicate",  "2",
                                             "--reorder",  "3", "--reorder-ms", "20"};

class LossyLink : public Lan, public ::testing::WithParamInterface<Client> {};

TEST_P(LossyLink, CarriesAWholeUpgrade)
{
    const Client &c = GetParam();
    expect_installed(c);
    ASSERT_FALSE(HasFailure());
    RunSettings settings;
    settings.label = std::string("lossy_") + c.label;
    settings.device_link = "tundev";
    settings.pc_address = kPcTunAddress;
    settings.device_address = kDeviceTunAddress;
    std::string folder = work_folder(settings.label);
    settings.device_args = fetch_options(c, folder);

    std::vector<std::string> link_args = {
        NUV_LOSSY_LINK, "--a", hosts().pc() + ":tunpc", "--b", hosts().device() + ":tundev",
        "--seed",       "14",  "--max-seconds",         "170"};
    link_args.insert(link_args.end(), kLossyLink.begin(), kLossyLink.end());
    // atftp gives up on an OACK it sees twice ("unexpected OACK"), whether
    // the link doubled it or the program sent it again after a lost ACK of
    // block 0, as the device contract has it; so its run keeps the option
    // exchange clean and puts the faults on the blocks and their ACKs.
    if (c.program != nullptr && std::strcmp(c.program, "atftp") == 0) {
        link_args.push_back("--clean-negotiation");
        link_args.push_back("1");
    }
    // curl and atftp end at their last ACK without waiting to send it
    // again, so when the link loses it the device has the whole image and
    // the program resends the last block to nobody until it gives up
    // ("Firmware Upload Incomplete"); that ACK passes untouched for them.
    // The device's own client waits, and its run keeps that fault too.
    bool spare_last_ack = c.program != nullptr;
    if (spare_last_ack) {
        link_args.push_back("--clean-last-ack");
        link_args.push_back("1");
    }
    // In the PC's namespace, so that it is stopped with the namespaces even
    // if this test is killed before it can stop it.
    lan::Child link(hosts().pc(), link_args, folder + "/link.out", folder + "/link.err");
    ASSERT_NE(link.wait_for_line("ready", Limit(10000)), "") << link.errors();
    ASSERT_TRUE(hosts().configure(hosts().pc(), "tunpc", std::string(kPcTunAddress) + kPrefix))
        << hosts().error();
    ASSERT_TRUE(
        hosts().configure(hosts().device(), "tundev", std::string(kDeviceTunAddress) + kPrefix))
        << hosts().error();

    Delivery d = deliver(hosts(), settings, Limit(150000));
    EXPECT_EQ(link.stop(), 0) << link.errors();
    LinkCounts to_device, to_pc;
    ASSERT_TRUE(read_link_counts(link.output(), "a->b", to_device)) << link.output();
    ASSERT_TRUE(read_link_counts(link.output(), "b->a", to_pc)) << link.output();
    report(c.label, "lossy", d.transfer, d.upgraded);
    std::printf(
        "lan-report | link | PC to device: %lu packets, %lu lost, %lu twice, %lu "
        "overtaken | device to PC: %lu packets, %lu lost, %lu twice, %lu overtaken |\n",
        to_device.received, to_device.lost, to_device.duplicated, to_device.reordered,
        to_pc.received, to_pc.lost, to_pc.duplicated, to_pc.reordered);
    // The link must really have been lossy for the run to prove anything.
    EXPECT_GT(to_device.lost + to_pc.lost, 0u);
    EXPECT_GT(to_device.duplicated + to_pc.duplicated, 0u);
    EXPECT_GT(to_device.reordered + to_pc.reordered, 0u);
    EXPECT_EQ(to_device.overflow + to_pc.overflow, 0u);
    // The link knew the last ACK when it came (once, or again for a resent
    // last block).
    if (spare_last_ack) {
        EXPECT_GE(to_pc.spared, 1u);
    }
    if (d.transfer.requested) {
        expect_sound_transfer(d.transfer);
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, LossyLink, ::testing::ValuesIn(lossy_clients()), client_name);

}  // namespace
