// tests/app/test_wizard.cpp: the wizard of the real programs, end to end:
// warning, address and confirm screens as a person meets them under the
// script front end, against a simulated device on port 80 of a loopback
// address, and what the device saw on the wire.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/script_driver.h"
#include "tests/support/file_name.h"
#include "tests/support/sim_process.h"
#include "upgrader_ids.h"

namespace {

using driver::Dump;
using driver::Event;
using driver::Program;
using simtest::Json;
using simtest::Simulator;

// Equal to the Win32 IDOK and IDCANCEL values the templates give the two buttons; used both as
// control ids and as message box answers.
constexpr int kOk = 1, kCancel = 2;

// The validation boxes use plain OK; the failure boxes add the task-modal bit, as the start-up
// test also expects.
constexpr unsigned kMbOk = 0x0, kMbOkTaskModal = 0x2000;
const std::string kFailureCaption = "NUV Firwmare Upgrade Error";

// Lines end in \r\n because a multi-line edit control only breaks lines at CR LF; the expected
// text must match the control's text byte for byte.
const std::string kWarningTextExpected =
    "WARNING: Forcing a firmware upgrade on your NUV\r\n"
    "without prior approval from your service provider or\r\n"
    "network administrator may cause interruption to your\r\n"
    "service.  If your NUV is managed by a service\r\n"
    "provider who retains administrative control of the\r\n"
    "device, please contact the service provider for\r\n"
    "authorization before proceeding.  In such cases, the\r\n"
    "most current, approved for service firmware is\r\n"
    "automatically provided by your service provider without\r\n"
    "any onus on the end user to upgrade manually.";

const std::string kUpgradeLineExpected = "This program will upgrade your NUV\r\nfirmware to:";

const std::string kPhoneInstructionsExpected =
    "To proceed, please provide the IP address\r\n"
    "of your NUV. To find out the IP address of\r\n"
    "your NUV, press the I button on the phone,\r\n"
    "select \"Network\" option, and check the\r\n"
    "value of \"Current IP\". For example, 10.1.0.13\r\n"
    "\r\n"
    "Please enter IP address of your NUV:";

const std::string kAdapterInstructionsExpected =
    "To proceed, please provide the IP address\r\n"
    "of your NUV. To find out the IP address\r\n"
    "of your NUV, using a telephone handset,\r\n"
    "enter * * * *, option 110#, and write down\r\n"
    "the value. For example, 10.1.0.123\r\n"
    "\r\n"
    "Please enter IP address of your NUV:";

const std::string kConfirmTextExpected =
    "The following information was extracted\r\n"
    "from your NUV. Please click \"Upgrade\"\r\n"
    "if you would like to proceed. If you would\r\n"
    "like to quit click \"Cancel\".";

// The box text shown whenever OK is clicked with an empty PC address list, whatever the device
// address field holds.
const std::string kNoPcAddressText =
    "No network address of this PC was found. Connect this PC to the NUV's network and start "
    "the upgrade again.";

// What each program shows: the synthetic images of the default build.
struct Build {
    // Executable name under NUV_PROGRAMS; program_path joins the two with a slash.
    const char *program;
    std::string model;
    int address_template;
    std::string instructions;
    std::string version;
    int confirm_template;
    std::string confirm_text;
    // Only the third character is used, e.g. "bi1"[2] gives '1', which is passed to
    // is_drawn_file_name.
    const char *first_suffix;  // of the first TFTP file name
};

const std::vector<Build> &builds()
{
    // Built once and shared. The order matters: phone_build takes index 0 and the transition test
    // takes index 2.
    static const std::vector<Build> all = {
        {"nuv-upgrade", "NUV-730/720", IDD_PHONE_ADDRESS, kPhoneInstructionsExpected, "4.1.12(a)",
         IDD_CONFIRM, kConfirmTextExpected, "bi1"},
        {"nuv-upgrade-adapter", "NUV-1200/2200", IDD_ADAPTER_ADDRESS, kAdapterInstructionsExpected,
         "2.4.1(c)", IDD_CONFIRM, kConfirmTextExpected, "bi1"},
        {"nuv-upgrade-transition", "NUV-1200/2200", IDD_ADAPTER_ADDRESS,
         kAdapterInstructionsExpected, "2.4.1(c)", IDD_TRANSITION_CONFIRM,
         kConfirmTextExpected + "\r\n\r\nNote: Since your current firmware version\r\n"
                                "is older than 2.0.9(t), this upgrade procedure\r\n"
                                "requires additional steps and will be\r\n"
                                "slightly longer.\r\n",
         "bi0"},
    };
    return all;
}

const Build &phone_build() { return builds()[0]; }

std::string program_path(const Build &b) { return std::string(NUV_PROGRAMS) + "/" + b.program; }

// Each test its own block of loopback addresses, 127.0.N.x with N from 20:
// PC addresses .1 to .3, devices from .9 up (one per program of a table).
struct Hosts {
    std::string prefix;
    explicit Hosts(int n) : prefix(std::string("127.0.") + std::to_string(20 + n) + ".") {}
    std::string pc(int k) const { return prefix + std::to_string(k); }
    std::string pcs() const { return pc(1) + "," + pc(2) + "," + pc(3); }
    std::string device(int k = 0) const { return prefix + std::to_string(9 + k); }
};

std::string log_path(const std::string &name)
{
    return std::string(WIZARD_WORK) + "/" + name + ".log";
}

// A simulated device on port 80 of `address`, with its log.
struct Device {
    Simulator sim;
    Device(const std::string &address, const std::string &log, std::vector<std::string> args = {})
        : sim(address, with_port(std::move(args)), log_path(log))
    {}
    static std::vector<std::string> with_port(std::vector<std::string> args)
    {
        // The port flag goes before the caller's arguments, so it always comes first on the
        // simulator's command line.
        args.insert(args.begin(), {"--port", "80"});
        return args;
    }
    // The simulator's port differs from 80 when it could not take that port. Tests assert this
    // first and print the ready line on failure.
    bool listening() const { return sim.port() == 80; }

    // The logged connections; tftp events and unreadable lines are left out.
    std::vector<Json> connections() const
    {
        // Re-reads the whole log each time it is called, so the result grows as the device logs
        // more connections.
        std::vector<Json> out;
        for (const std::string &line : sim.log_lines()) {
            Json j;
            if (parse_json(line, j) && j.has("connection"))
                out.push_back(j);
        }
        return out;
    }
    // Waits up to `limit` for a logged connection that `match` accepts.
    bool wait_connection(const std::function<bool(const Json &)> &match, Json &found,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const
    {
        // A do-while, so the log is scanned at least once even with a zero limit. A connection
        // logged before the call still matches, because every scan starts from the top of the log.
        auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            for (const Json &j : connections())
                if (match(j)) {
                    found = j;
                    return true;
                }
            // Polls every 20 ms until the deadline; the default 10-second limit suits a single
            // request, and the transition test passes a longer one.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
};

std::string peer_address(const Json &connection)
{
    const std::string &peer = connection["peer"].text;
    return peer.substr(0, peer.rfind(':'));
}

bool is_information_query(const Json &c)
{
    // The type is checked before the text, so a connection whose request_line is absent or not a
    // string never counts as the query.
    return c["request_line"].type == Json::Type::string &&
           c["request_line"].text == "GET /admin/advanced HTTP/1.1";
}

Program start(const Build &b, const std::string &pcs)
{
    // NUV_HOST_ADDRESSES hands the program its comma-separated PC address list; an empty string
    // gives it none, as the no-PC-address test relies on.
    return Program({program_path(b)}, {{"NUV_HOST_ADDRESSES", pcs}});
}

// Continue on the warning screen; the address screen's handle, 0 if it
// did not come.
long to_address_screen(Program &p, const Build &b)
{
    // Returns 0 at the first missing step, so callers only need to test the final handle.
    Event warning = p.wait_open(IDD_WARNING);
    if (!warning)
        return 0;
    p.click(warning.handle, kOk);
    // Waits for the warning to close before looking for the next open event, keeping the two
    // screens' events in order.
    p.wait_close(warning.handle);
    Event address = p.wait_open(b.address_template);
    return address ? address.handle : 0;
}

// Through the address screen to the confirm screen of a device that
// answers; its handle, 0 if it did not come.
long to_confirm_screen(Program &p, const Build &b, const std::string &device, int pc_index = 0)
{
    // Returns 0 whenever an earlier screen did not come, so the caller's ASSERT_NE can report it
    // with the transcript.
    long address = to_address_screen(p, b);
    if (address == 0)
        return 0;
    // pc_index 0 keeps the default selection, the list's first entry. Otherwise the entry at that
    // index is chosen before the device address is typed.
    if (pc_index != 0)
        p.select(address, IDC_LOCAL_ADDRESS, pc_index);
    p.type(address, IDC_DEVICE_ADDRESS, device);
    p.click(address, kOk);
    Event confirm = p.wait_open(b.confirm_template);
    return confirm ? confirm.handle : 0;
}

// A screen came up or the program ended: what a refused entry must not do.
bool opened_or_ended(const Event &e)
{
    // Checked with queued after a refused entry: a queued open or exit would mean the screen went
    // on or the program stopped.
    return e.kind == Event::Kind::open || e.kind == Event::Kind::exit;
}

bool is_open(const Event &e, int template_id)
{
    return e.kind == Event::Kind::open && e.template_id == template_id;
}

// ---- warning screen ----

TEST(Wizard, WarningScreenShowsTheModelAndTheWarningWithCancelFocused)
{
    // Each build is started in turn with the same block of addresses. No device is needed, because
    // the test stops on the warning screen.
    for (const Build &b : builds()) {
        Program p = start(b, Hosts(0).pcs());
        Event warning = p.wait_open(IDD_WARNING);
        ASSERT_TRUE(warning) << b.program;
        Dump d = p.dump(warning.handle);
        EXPECT_EQ(d.caption, b.model + " Firmware Upgrade") << b.program;
        EXPECT_EQ(d.control(IDC_WARNING_TEXT).text, kWarningTextExpected) << b.program;
        // Cancel holds the initial focus and OK does not, matching the templates where Cancel
        // carries BS_DEFPUSHBUTTON.
        EXPECT_TRUE(d.control(kCancel).focus) << b.program;
        EXPECT_FALSE(d.control(kOk).focus) << b.program;
        p.click(warning.handle, kCancel);
        EXPECT_EQ(p.wait_exit(), 0) << b.program;
    }
}

// Enter goes to Cancel (the default button, focused), Escape and the
// Cancel button too: the program ends with 0 and shows nothing else.
TEST(Wizard, EveryWayOutOfTheWarningScreenEndsQuietly)
{
    struct Way {
        const char *what;
        std::function<void(Program &, long)> act;
    };
    // Three ways to close the warning screen, each run against a freshly started phone build.
    const Way ways[] = {
        {"enter", [](Program &p, long h) { p.key(h, "enter"); }},
        {"escape", [](Program &p, long h) { p.key(h, "escape"); }},
        {"cancel button", [](Program &p, long h) { p.click(h, kCancel); }},
    };
    for (const Way &way : ways) {
        Program p = start(phone_build(), Hosts(1).pcs());
        Event warning = p.wait_open(IDD_WARNING);
        ASSERT_TRUE(warning) << way.what;
        way.act(p, warning.handle);
        EXPECT_TRUE(p.wait_close(warning.handle)) << way.what;
        // The very next event must be the exit. Any box or screen in between would show as a
        // different kind here, with its line printed.
        Event next = p.next();
        EXPECT_EQ(next.kind, Event::Kind::exit) << way.what << ": " << next.line;
        EXPECT_EQ(next.code, 0) << way.what;
        EXPECT_EQ(p.wait_exit(), 0) << way.what;
        EXPECT_TRUE(p.errors().empty()) << way.what;
    }
}

// ---- address screen ----

TEST(Wizard, AddressScreenShowsTheFamilysTextsAndThePcAddressesInLookupOrder)
{
    // The three PC addresses are given in the order 3, 1, 2 below.
    Hosts h(2);
    // Not sorted: the list index is the index into the lookup's order.
    const std::string pcs = h.pc(3) + "," + h.pc(1) + "," + h.pc(2);
    for (const Build &b : builds()) {
        Program p = start(b, pcs);
        long screen = to_address_screen(p, b);
        ASSERT_NE(screen, 0) << b.program << "\n" << p.transcript();
        Dump d = p.dump(screen);
        EXPECT_EQ(d.caption, b.model + " Firmware Upgrade") << b.program;
        EXPECT_EQ(d.control(IDC_UPGRADE_LINE).text, kUpgradeLineExpected) << b.program;
        EXPECT_EQ(d.control(IDC_INSTRUCTIONS).text, b.instructions) << b.program;
        EXPECT_EQ(d.control(IDC_VERSION_LINE).text, std::string("Version ") + b.version)
            << b.program;
        const driver::DumpControl &list = d.control(IDC_LOCAL_ADDRESS);
        EXPECT_TRUE(list.has_items) << b.program;
        // The list keeps the given order 3, 1, 2 rather than sorting it, matching the template's
        // cleared CBS_SORT bit. Index 0 is therefore pc(3).
        EXPECT_EQ(list.items, (std::vector<std::string>{h.pc(3), h.pc(1), h.pc(2)})) << b.program;
        EXPECT_EQ(list.selection, 0) << b.program;
        // The device address control gets the focus, so a person can type at once.
        EXPECT_TRUE(d.control(IDC_DEVICE_ADDRESS).focus) << b.program;
        p.click(screen, kCancel);
        EXPECT_EQ(p.wait_exit(), 0) << b.program;
        EXPECT_TRUE(p.errors().empty()) << b.program;
    }
}

TEST(Wizard, CancelOnTheAddressScreenEndsQuietly)
{
    // Both ways are run, each against a fresh program.
    const char *keys[] = {"button", "escape"};
    for (const char *how : keys) {
        Program p = start(phone_build(), Hosts(3).pcs());
        long screen = to_address_screen(p, phone_build());
        ASSERT_NE(screen, 0) << how;
        if (std::string(how) == "button")
            p.click(screen, kCancel);
        else
            p.key(screen, "escape");
        EXPECT_TRUE(p.wait_close(screen)) << how;
        Event next = p.next();
        EXPECT_EQ(next.kind, Event::Kind::exit) << how << ": " << next.line;
        EXPECT_EQ(p.wait_exit(), 0) << how;
    }
}

// Each refused text gives the box, keeps the screen with the focus back in
// the address control, and sends nothing to any device; afterwards a good
// address still goes on.
TEST(Wizard, AnInvalidDeviceAddressIsRefusedAndTheScreenStays)
{
    Hosts h(4);
    // The device listens throughout, so the empty-connection check after the loop shows that a
    // refused address never led to a query.
    Device device(h.device(), "invalid");
    ASSERT_TRUE(device.listening()) << device.sim.ready_line();
    // The address control takes only digits, dots and stars, so the junk
    // a person can type is made of those.
    const char *refused[] = {
        "0.0.0.0", "0*0*0*0",      "",          "1.2.3",      "1*2*3",
        "1234567", "999.22.33.44", "1.2.3.256", "1.2.3.4567", "1.2.3.4.5",
        "1.22.33", "1.2.3..",      ".......",   "*******",    "10.1.0.1300000000",
    };
    // One program serves every refused text in turn, which also shows the screen stays usable
    // after each box.
    Program p = start(phone_build(), h.pcs());
    long screen = to_address_screen(p, phone_build());
    ASSERT_NE(screen, 0);
    for (const char *text : refused) {
        p.type(screen, IDC_DEVICE_ADDRESS, text);
        p.click(screen, kOk);
        Event box = p.wait_msgbox();
        ASSERT_TRUE(box) << text;
        EXPECT_EQ(box.caption, "Error") << text;
        EXPECT_EQ(box.text, "Invalid IP Address") << text;
        EXPECT_EQ(box.style, kMbOk) << text;
        p.press(box.handle, kOk);
        EXPECT_TRUE(p.wait_close(box.handle)) << text;
        Dump d = p.dump(screen);
        // An empty dump error shows the screen handle is still live after the box closed.
        EXPECT_EQ(d.error, "") << text;
        EXPECT_TRUE(d.control(IDC_DEVICE_ADDRESS).focus) << text;
        // Nothing opened and the program did not end: the refusal kept the wizard on this screen.
        EXPECT_FALSE(p.queued(opened_or_ended)) << text;
    }
    EXPECT_TRUE(device.connections().empty());
    EXPECT_TRUE(p.errors().empty()) << p.transcript();

    // The star separator reads as a dot; the screen takes the address.
    std::string starred = h.device();
    for (char &c : starred)
        if (c == '.')
            c = '*';
    p.type(screen, IDC_DEVICE_ADDRESS, starred);
    p.click(screen, kOk);
    EXPECT_TRUE(p.wait_close(screen));
    Event confirm = p.wait_open(IDD_CONFIRM);
    ASSERT_TRUE(confirm) << p.transcript();
    Json query;
    // The query, and not just the confirm screen, shows the starred address reached the device.
    EXPECT_TRUE(device.wait_connection(is_information_query, query));
    // Leaving by Cancel brings up the User Abort box, which must be answered before the program
    // exits.
    p.click(confirm.handle, kCancel);
    Event box = p.wait_msgbox();
    ASSERT_TRUE(box);
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(p.errors().empty());
}

// A PC without an IPv4 address: the list is empty, and OK tells the person
// so, whatever they typed, without going on.
TEST(Wizard, WithoutAPcAddressTheAddressScreenDoesNotGoOn)
{
    Hosts h(5);
    // Started only to show, at the end, that no build connects while the PC list is empty.
    Device device(h.device(), "no_pc_address");
    ASSERT_TRUE(device.listening()) << device.sim.ready_line();
    for (const Build &b : builds()) {
        Program p = start(b, "");
        long screen = to_address_screen(p, b);
        ASSERT_NE(screen, 0) << b.program << "\n" << p.transcript();
        Dump d = p.dump(screen);
        EXPECT_TRUE(d.control(IDC_LOCAL_ADDRESS).items.empty()) << b.program;
        // With no items there is no selection, which the dump reports as -1.
        EXPECT_EQ(d.control(IDC_LOCAL_ADDRESS).selection, -1) << b.program;
        // A reachable device address and two invalid ones all get the same PC-address box, so that
        // check comes before the address is validated.
        const std::string typed[] = {h.device(), "0.0.0.0", "1.2.3"};
        for (const std::string &text : typed) {
            p.type(screen, IDC_DEVICE_ADDRESS, text);
            p.click(screen, kOk);
            Event box = p.wait_msgbox();
            ASSERT_TRUE(box) << b.program << " " << text;
            EXPECT_EQ(box.caption, "Error") << text;
            EXPECT_EQ(box.text, kNoPcAddressText) << text;
            EXPECT_EQ(box.style, kMbOk) << text;
            p.press(box.handle, kOk);
            EXPECT_TRUE(p.wait_close(box.handle)) << text;
            Dump after = p.dump(screen);
            EXPECT_EQ(after.error, "") << text;
            EXPECT_TRUE(after.control(IDC_DEVICE_ADDRESS).focus) << text;
            EXPECT_FALSE(p.queued(opened_or_ended)) << b.program << " " << text;
        }
        p.click(screen, kCancel);
        EXPECT_EQ(p.wait_exit(), 0) << b.program;
        EXPECT_TRUE(p.errors().empty()) << b.program;
    }
    EXPECT_TRUE(device.connections().empty());
}

// ---- the information query ----

TEST(Wizard, ADeviceThatDoesNotAnswerEndsWithNoResponse)
{
    Hosts h(6);
    struct Case {
        const char *what;
        // Together with simulated=false, no Device is started, so nothing listens at that address
        // at all.
        std::vector<std::string> sim_args;  // empty: nothing listens at all
        bool simulated;
    };
    const Case cases[] = {
        {"nothing listening", {}, false},
        {"closed without a reply", {"--close-without-reply"}, true},
    };
    // k picks each case's address before it is incremented: the first case uses device(0), ".9".
    // The second uses device(1), ".10", with the log named "no_response_2".
    int k = 0;
    for (const Case &c : cases) {
        std::string address = h.device(k++);
        std::unique_ptr<Device> device;
        if (c.simulated) {
            device =
                std::make_unique<Device>(address, std::string("no_response_") + std::to_string(k),
                                         c.sim_args);
            ASSERT_TRUE(device->listening()) << c.what;
        }
        Program p = start(phone_build(), h.pcs());
        long screen = to_address_screen(p, phone_build());
        ASSERT_NE(screen, 0) << c.what;
        p.type(screen, IDC_DEVICE_ADDRESS, address);
        p.click(screen, kOk);
        // The connecting screen opens and then closes before the failure box appears.
        Event connecting = p.wait_open(IDD_CONNECTING);
        ASSERT_TRUE(connecting) << c.what;
        EXPECT_TRUE(p.wait_close(connecting.handle)) << c.what;
        Event box = p.wait_msgbox();
        ASSERT_TRUE(box) << c.what;
        EXPECT_EQ(box.caption, kFailureCaption) << c.what;
        EXPECT_EQ(box.text, "Upgrade Failed: No Response From NUV") << c.what;
        EXPECT_EQ(box.style, kMbOkTaskModal) << c.what;
        // The failure must not be followed by a queued confirm screen.
        EXPECT_FALSE(p.queued([](const Event &e) { return is_open(e, IDD_CONFIRM); })) << c.what;
        p.press(box.handle, kOk);
        EXPECT_EQ(p.wait_exit(), 0) << c.what;
        // Only the simulated device can show that the query was sent before the connection closed
        // unanswered.
        if (device) {
            Json query;
            EXPECT_TRUE(device->wait_connection(is_information_query, query)) << c.what;
        }
    }
}

// ---- confirm screen ----

TEST(Wizard, ConfirmScreenShowsTheVersionAndTheDevicesTexts)
{
    Hosts h(7);
    int k = 0;
    for (const Build &b : builds()) {
        // Every field of the page is set through simulator options, so each box on the confirm
        // screen can be matched against a known value.
        Device device(h.device(k), std::string("confirm_") + std::to_string(k),
                      {"--serial-number", "SN-WIZ-0042", "--mac-address", "000E08ABCDEF",
                       "--software-version", "1.9.9(z)", "--hardware-version", "3.3",
                       "--product-name", "NUV-2200X"});
        ASSERT_TRUE(device.listening()) << b.program;
        Program p = start(b, h.pcs());
        long confirm = to_confirm_screen(p, b, h.device(k));
        // k advances after use, so each build gets its own device address and log.
        ++k;
        ASSERT_NE(confirm, 0) << b.program << "\n" << p.transcript();
        Dump d = p.dump(confirm);
        // The caption carries the build's version, not the version the device reported.
        EXPECT_EQ(d.caption, std::string("Confirm Upgrade to Ver. ") + b.version) << b.program;
        EXPECT_EQ(d.control(IDC_CONFIRM_TEXT).text, b.confirm_text) << b.program;
        EXPECT_EQ(d.control(IDC_SERIAL_NUMBER).text, "SN-WIZ-0042") << b.program;
        EXPECT_EQ(d.control(IDC_MAC_ADDRESS).text, "000E08ABCDEF") << b.program;
        EXPECT_EQ(d.control(IDC_SOFTWARE_VERSION).text, "1.9.9(z)") << b.program;
        EXPECT_EQ(d.control(IDC_HARDWARE_VERSION).text, "3.3") << b.program;
        EXPECT_EQ(d.control(IDC_PRODUCT_NAME).text, "NUV-2200X") << b.program;
        // On this screen OK holds the focus, unlike the warning screen.
        EXPECT_TRUE(d.control(kOk).focus) << b.program;

        p.click(confirm, kCancel);
        Event box = p.wait_msgbox();
        ASSERT_TRUE(box) << b.program;
        EXPECT_EQ(box.caption, kFailureCaption) << b.program;
        EXPECT_EQ(box.text, "Upgrade Failed: User Abort") << b.program;
        EXPECT_EQ(box.style, kMbOkTaskModal) << b.program;
        p.press(box.handle, kOk);
        EXPECT_EQ(p.wait_exit(), 0) << b.program;
        EXPECT_TRUE(p.errors().empty()) << b.program;
        // Standard error must also be empty, besides the driver's own error list.
        EXPECT_EQ(p.error_output(), "") << b.program;
    }
}

TEST(Wizard, ALabelMissingFromThePageLeavesItsBoxEmpty)
{
    Hosts h(8);
    // Two labels are left out of the device's page; the other fields keep the simulator's
    // defaults.
    Device device(h.device(), "missing_label",
                  {"--omit-label", "mac-address", "--omit-label", "serial-number"});
    ASSERT_TRUE(device.listening()) << device.sim.ready_line();
    Program p = start(phone_build(), h.pcs());
    long confirm = to_confirm_screen(p, phone_build(), h.device());
    ASSERT_NE(confirm, 0) << p.transcript();
    Dump d = p.dump(confirm);
    EXPECT_EQ(d.control(IDC_MAC_ADDRESS).text, "");
    EXPECT_EQ(d.control(IDC_SERIAL_NUMBER).text, "");
    EXPECT_EQ(d.control(IDC_SOFTWARE_VERSION).text, "3.1.4(b)");  // the simulator's default
    EXPECT_EQ(d.control(IDC_PRODUCT_NAME).text, "NUV-2200");
    // Escape ends this screen with the same User Abort box as the Cancel button.
    p.key(confirm, "escape");
    Event box = p.wait_msgbox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

// ---- the PC address chosen ----

TEST(Wizard, TheChosenPcAddressIsTheBindAddressOfTheQuery)
{
    Hosts h(9);
    Device device(h.device(), "third_pc");
    ASSERT_TRUE(device.listening()) << device.sim.ready_line();
    Program p = start(phone_build(), h.pcs());
    // pc_index 2 selects the third list entry. Since pcs() lists pc(1), pc(2), pc(3) in that
    // order, that is pc(3).
    long confirm = to_confirm_screen(p, phone_build(), h.device(), 2);
    ASSERT_NE(confirm, 0) << p.transcript();
    Json query;
    ASSERT_TRUE(device.wait_connection(is_information_query, query));
    EXPECT_EQ(peer_address(query), h.pc(3));
    // Every connection the device logged, not only the query, must come from the chosen address.
    for (const Json &c : device.connections())
        EXPECT_EQ(peer_address(c), h.pc(3)) << c["peer"].text;
    p.click(confirm, kCancel);
    Event box = p.wait_msgbox();
    ASSERT_TRUE(box);
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

// ---- the upgrade command ----

// After Upgrade the device is told to fetch a random name from the chosen
// PC address, on the port the PC's TFTP server took (69 up).
TEST(Wizard, UpgradeSendsTheCommandWithThePcAddressAPortAndARandomName)
{
    Hosts h(10);
    int k = 0;
    for (const Build &b : builds()) {
        Device device(h.device(k), std::string("upgrade_") + std::to_string(k));
        ASSERT_TRUE(device.listening()) << b.program;
        Program p = start(b, h.pcs());
        // pc_index 1 selects pc(2), which must then appear both as the command's address and as
        // the command connection's peer.
        long confirm = to_confirm_screen(p, b, h.device(k), 1);
        ++k;
        ASSERT_NE(confirm, 0) << b.program << "\n" << p.transcript();
        p.click(confirm, kOk);
        Json command;
        // Waits for the first logged connection carrying an upgrade object, that is, the command
        // sent after Upgrade is clicked.
        ASSERT_TRUE(device.wait_connection(
            [](const Json &c) { return c["upgrade"].type == Json::Type::object; }, command))
            << b.program << "\n"
            << p.transcript();
        const Json &u = command["upgrade"];
        EXPECT_TRUE(u["valid"].boolean) << b.program << " " << command["request_line"].text;
        EXPECT_EQ(u["address"].text, h.pc(2)) << b.program;
        // The accepted port range is 69 to 168 inclusive.
        EXPECT_GE(u["port"].number, 69) << b.program;
        EXPECT_LE(u["port"].number, 168) << b.program;
        EXPECT_TRUE(is_drawn_file_name(u["name"].text, b.first_suffix[2]))
            << b.program << " " << u["name"].text;
        EXPECT_EQ(peer_address(command), h.pc(2)) << b.program;
        EXPECT_TRUE(p.errors().empty()) << b.program;
        // Nothing on standard error: a sanitizer's report would land there.
        EXPECT_EQ(p.error_output(), "") << b.program;
    }
}

// The transition build: once the device has fetched the transition image,
// it is sent a second command for a new ".bi1" name on the same port.
TEST(Wizard, TransitionBuildSendsASecondCommandForTheTargetImage)
{
    Hosts h(11);
    // Index 2 is the transition build, whose first file name ends in bi0.
    const Build &b = builds()[2];
    Device device(h.device(), "second_command", {"--flash-seconds", "0.2"});
    ASSERT_TRUE(device.listening()) << device.sim.ready_line();
    // The flash wait after a delivery counts milliseconds of the scaled clock.
    Program p({program_path(b)}, {{"NUV_HOST_ADDRESSES", h.pcs()}, {"NUV_CLOCK_SCALE", "100"}});
    long confirm = to_confirm_screen(p, b, h.device(), 2);
    ASSERT_NE(confirm, 0) << p.transcript();
    p.click(confirm, kOk);
    // Builds a matcher for a valid upgrade command whose name ends in the given four characters.
    // The size check keeps the compare offset inside the name.
    auto command = [](const char *suffix) {
        return [suffix](const Json &c) {
            const Json &u = c["upgrade"];
            return u.type == Json::Type::object && u["valid"].boolean &&
                   u["name"].text.size() > 4 &&
                   u["name"].text.compare(u["name"].text.size() - 4, 4, suffix) == 0;
        };
    };
    Json first, second;
    // The .bi0 command is waited for first; the .bi1 wait gets 60 seconds because it follows the
    // transition image's delivery and flash wait.
    ASSERT_TRUE(device.wait_connection(command(".bi0"), first)) << p.transcript();
    ASSERT_TRUE(device.wait_connection(command(".bi1"), second, std::chrono::milliseconds(60000)))
        << p.transcript();
    // Logged connection numbers increase, so the target command came on a later connection than
    // the transition command.
    EXPECT_GT(second["connection"].number, first["connection"].number);
    EXPECT_TRUE(is_drawn_file_name(second["upgrade"]["name"].text, '1'))
        << second["upgrade"]["name"].text;
    // Both commands name the same port and the chosen PC, pc(3), for index 2.
    EXPECT_EQ(second["upgrade"]["port"].number, first["upgrade"]["port"].number);
    EXPECT_EQ(second["upgrade"]["address"].text, h.pc(3));
    EXPECT_EQ(peer_address(second), h.pc(3));
    EXPECT_TRUE(p.errors().empty());
    EXPECT_EQ(p.error_output(), "");
}

}  // namespace
