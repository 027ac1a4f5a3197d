// tests/http/test_runner.cpp: the device request runner, end to end: the
// connecting and password screens as a person meets them, and what went
// over the wire to a scripted device.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/driver/script_driver.h"
#include "tests/http/http_peer.h"
#include "upgrader_ids.h"

namespace {

using driver::Event;
using driver::Program;
using http_peer::authorization;
using http_peer::directive;
using http_peer::Peer;

// Button ids handed to press and click; kCancel also names the cancel control looked up in a
// screen dump.
constexpr int kOk = 1, kCancel = 2;

const std::string kInfo =
    "<html><body><table><tr><td>Product Name:</td><td>NUV-2200</td></tr>"
    "<tr><td>Software Version:</td><td><b>2.0.9(t)</b></td></tr></table></body></html>";

// A whole 200 reply with Connection: close around `body`; its size() is what the probe reports as
// the result, and page("") is the header alone, used to pad a reply to an exact length.
std::string page(const std::string &body = kInfo)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body;
}

// A 401 carrying a Digest challenge with qop auth and the given nonce; devices below choose
// between it and page() by whether the request held an Authorization header.
std::string challenge(const std::string &nonce)
{
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"nuv\", nonce=\"" + nonce +
           "\", qop=\"auth\"\r\nConnection: close\r\n\r\n";
}

// Each test its own pair of loopback addresses, so tests run side by side.
struct Hosts {
    std::string local, device;
    explicit Hosts(int n)
        : local("127.0.12." + std::to_string(2 * n + 1)),
          device("127.0.12." + std::to_string(2 * n + 2))
    {}
};

// The text of the probe's message box: the reply length, the nonce count used and the user and
// password sent, with 0 and empty strings when no password was asked for.
std::string report(size_t result, unsigned nc, const std::string &user, const std::string &password)
{
    return "result=" + std::to_string(result) + " nc=" + std::to_string(nc) + " user=" + user +
           " password=" + password;
}

// Runs the runner probe against port 8080 and /admin/advanced, making `calls` requests one after
// another, each ending in its own result box.
Program start(const Hosts &h, int calls = 1)
{
    return Program(
        {RUNNER_PROBE, h.local, h.device, "8080", "/admin/advanced", std::to_string(calls)});
}

// Types the user name only when one is given, so the box keeps its own default otherwise, and
// waits for the screen to close so a later wait_open finds a new screen rather than this one.
void enter_password(Program &p, const std::string &password, const std::string &user = "")
{
    Event screen = p.wait_open(IDD_PASSWORD);
    ASSERT_TRUE(screen);
    if (!user.empty())
        p.type(screen.handle, IDC_USER_BOX, user);
    p.type(screen.handle, IDC_PASSWORD_BOX, password);
    p.click(screen.handle, kOk);
    p.wait_close(screen.handle);
}

TEST(Runner, WithoutAPasswordOneAttemptGivesTheReplyLength)
{
    Hosts h(1);
    Peer device(h.device, 8080, [](const std::string &, int) { return page(); });
    ASSERT_TRUE(device.listening());
    Program p = start(h);
    EXPECT_TRUE(p.wait_open(IDD_CONNECTING));
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, report(page().size(), 0, "", ""));
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0],
              "GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(p.errors().empty());
}

// Checks the password screen as first shown: user box filled with admin, an empty focused password
// box and a notice of 719 characters; the retry then carries nc 00000001 with the challenged nonce
// and uri.
TEST(Runner, FirstContactWithAProtectedDeviceAsksForThePasswordThenSendsNonceCountOne)
{
    Hosts h(2);
    Peer device(h.device, 8080, [](const std::string &request, int) {
        return authorization(request).empty() ? challenge("n1") : page();
    });
    Program p = start(h);
    Event screen = p.wait_open(IDD_PASSWORD);
    ASSERT_TRUE(screen);
    driver::Dump d = p.dump(screen.handle);
    EXPECT_EQ(d.caption, "Enter Password Information");
    EXPECT_EQ(d.control(IDC_USER_BOX).text, "admin");
    EXPECT_EQ(d.control(IDC_PASSWORD_BOX).text, "");
    EXPECT_TRUE(d.control(IDC_PASSWORD_BOX).focus);
    EXPECT_EQ(d.control(IDC_PASSWORD_NOTICE).text.size(), 719u);
    EXPECT_EQ(d.control(IDC_PASSWORD_NOTICE).text.substr(0, 45),
              "This NUV requires a password in order to be\r\n");
    p.type(screen.handle, IDC_PASSWORD_BOX, "secret");
    p.click(screen.handle, kOk);
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, report(page().size(), 1, "admin", "secret"));
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(authorization(requests[0]), "");
    EXPECT_EQ(directive(requests[1], "nc"), "00000001");
    EXPECT_EQ(directive(requests[1], "username"), "admin");
    EXPECT_EQ(directive(requests[1], "nonce"), "n1");
    EXPECT_EQ(directive(requests[1], "uri"), "/admin/advanced");
}

// Every request is challenged with one nonce, so the first request plus two wrong attempts make
// three, with the count going 1 then 2, and Cancel on the third screen ends in the User Abort box.
TEST(Runner, AWrongPasswordBringsTheScreenBackAndCancelThereEndsTheRun)
{
    Hosts h(3);
    Peer device(h.device, 8080, [](const std::string &, int) { return challenge("same"); });
    Program p = start(h);
    enter_password(p, "wrong1");
    enter_password(p, "wrong2");
    Event again = p.wait_open(IDD_PASSWORD);
    ASSERT_TRUE(again);
    EXPECT_EQ(p.dump(again.handle).control(IDC_USER_BOX).text, "admin")
        << "the user box starts afresh";
    p.click(again.handle, kCancel);
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.caption, "NUV Firwmare Upgrade Error");
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The same nonce: the count goes on.
    EXPECT_EQ(directive(requests[1], "nc"), "00000001");
    EXPECT_EQ(directive(requests[2], "nc"), "00000002");
}

TEST(Runner, ANewNonceOnAnAuthorisedRequestIsRepeatedAtOnceWithoutAsking)
{
    Hosts h(4);
    // First call: challenge, then the page. Second call: a new nonce, then
    // the page.
    Peer device(h.device, 8080, [](const std::string &, int i) {
        switch (i) {
        case 0: return challenge("first");
        case 2: return challenge("second");
        default: return page();
        }
    });
    // Request 2 still uses nonce "first" with nc 2; its challenge brings "second", and request 3
    // goes out with nc back at 1 and no new password screen.
    Program p = start(h, 2);
    enter_password(p, "pw");
    Event first = p.wait_msgbox();
    EXPECT_EQ(first.text, report(page().size(), 1, "admin", "pw"));
    p.press(first.handle, kOk);
    Event second = p.wait_msgbox();
    EXPECT_EQ(second.text, report(page().size(), 1, "admin", "pw"));
    p.press(second.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(directive(requests[2], "nc"), "00000002");
    EXPECT_EQ(directive(requests[2], "nonce"), "first");
    EXPECT_EQ(directive(requests[3], "nc"), "00000001");
    EXPECT_EQ(directive(requests[3], "nonce"), "second");
    // Only one password screen in the whole run.
    EXPECT_FALSE(p.queued([](const Event &e) {
        return e.kind == Event::Kind::open && e.template_id == IDD_PASSWORD;
    }));
}

TEST(Runner, AReplyOf259BytesIsReturnedAs259)
{
    Hosts h(5);
    // Pads the body with 259 minus the header length of 'x', so the whole reply is exactly 259
    // bytes.
    std::string reply = page(std::string(259 - page("").size(), 'x'));
    ASSERT_EQ(reply.size(), 259u);
    Peer device(h.device, 8080, [&](const std::string &, int) { return reply; });
    Program p = start(h);
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, report(259, 0, "", ""));
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Runner, AUserNameOf130CharactersIsStoredAs126)
{
    Hosts h(6);
    Peer device(h.device, 8080, [](const std::string &request, int) {
        return authorization(request).empty() ? challenge("n") : page();
    });
    Program p = start(h);
    // 130 characters typed come back as 126 in the report, so the runner keeps only the first 126.
    enter_password(p, "pw", std::string(130, 'u'));
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, report(page().size(), 1, std::string(126, 'u'), "pw"));
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Runner, CancelWhileTheDeviceDoesNotAnswerEndsTheRun)
{
    Hosts h(7);
    // kHold keeps the device silent, so the connecting screen stays up until Cancel.
    Peer device(h.device, 8080, [](const std::string &, int) { return http_peer::kHold; });
    Program p = start(h);
    Event screen = p.wait_open(IDD_CONNECTING);
    ASSERT_TRUE(screen);
    // Gives the progress bar time to move before its position is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    driver::Dump d = p.dump(screen.handle);
    EXPECT_EQ(d.caption, "Connecting with NUV@" + h.device);
    EXPECT_TRUE(d.control(kCancel).focus);
    const driver::DumpControl &bar = d.control(IDC_PROGRESS_BAR);
    EXPECT_EQ(bar.range_low, 0);
    EXPECT_EQ(bar.range_high, 100);
    // The bar keeps a 0 to 100 range and has moved past 0 while no answer came; Cancel then ends
    // in the same User Abort box as on the password screen.
    EXPECT_GT(bar.position, 0) << "the bar moves while the device is silent";
    p.click(screen.handle, kCancel);
    Event box = p.wait_msgbox();
    EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
    p.press(box.handle, kOk);
    EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
