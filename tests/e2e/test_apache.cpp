// tests/e2e/test_apache.cpp: the native upgrader against a standard web
// server: Debian's Apache 2.4 with mod_auth_digest guarding the device's
// pages. A run goes from the warning screen through the password screen
// to the upgrade command, and the server's own logs tell what it accepted.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/whole_run.h"
#include "tests/e2e/apache_peer.h"
#include "tests/http/authorization_pattern.h"
#include "tests/support/file_name.h"

namespace {

using namespace wholerun;

const std::string kUser = "admin";
const std::string kRealm = "NUV Device";
const std::string kPasswordText = "Tr1cky pass:word";
const std::string kWrongPassword = "tr1cky pass:word";
const std::string kPage = "/admin/advanced";

// Values the simulator never serves, so the confirm screen can only have
// them from the server.
const apache::Page kServed = {"NUV-720", "00:0E:08:AB:CD:EF", "4.0.1(c)", "3.0", "FM5000999999"};

// What a request was for, what the server answered, and why.
enum class Target { page, command };
enum class Challenge { none, fresh, stale };

struct Step {
    Target target;
    int status;
    unsigned nc;          // 0: the request had no Authorization line
    Challenge challenge;  // what the reply's WWW-Authenticate carried
    const char *verdict;  // what the server logged for refusing it; "" for nothing
};

struct ApacheCase {
    const char *name;
    int host;
    int nonce_lifetime;  // AuthDigestNonceLifetime; 0: every nonce is good once
    bool nc_check;       // AuthDigestNcCheck
    int pause_ms;        // on the confirm screen before Upgrade
    bool wrong_password_first;
    std::vector<Step> steps;  // every request the server logged, in order
};

const char kMismatch[] = "password mismatch";
const char kExpired[] = "nonce expired";
const char kUsedOnce[] = "one-time-nonce";

const ApacheCase kCases[] = {
    // The server makes a new nonce for every challenge, also after a wrong
    // password: the program repeats the refused request at once under it
    // (count 1 again), and the second refusal brings the password screen
    // back. The page and the command then share the right password's nonce.
    {"wrong_password_then_right",
     1,
     300,
     true,
     0,
     true,
     {{Target::page, 401, 0, Challenge::fresh, ""},
      {Target::page, 401, 1, Challenge::fresh, kMismatch},
      {Target::page, 401, 1, Challenge::fresh, kMismatch},
      {Target::page, 200, 1, Challenge::none, ""},
      {Target::command, 404, 2, Challenge::none, ""}}},
    // The nonce of the page has expired when Upgrade is pressed: the server
    // answers the command stale, and the program repeats it at once under
    // the new nonce, count 1, without asking for the password again.
    //
    // The counts go unchecked by the server here and below: with a nonce
    // this short-lived, every reply of Apache 2.4 also names the next nonce
    // (Authentication-Info: nextnonce), which the program does not take up,
    // and Debian 12's first 2.4 releases count per client across nonces
    // from it on, so that they refuse the command's count without stale=true
    // (the program repeats it just the same, at once, under the new nonce).
    {"nonce_expired_before_the_command",
     2,
     2,
     false,
     3000,
     false,
     {{Target::page, 401, 0, Challenge::fresh, ""},
      {Target::page, 200, 1, Challenge::none, ""},
      {Target::command, 401, 2, Challenge::stale, kExpired},
      {Target::command, 404, 1, Challenge::none, ""}}},
    // Every nonce is good for one request: the same at the command, with
    // no wait.
    {"one_request_per_nonce",
     3,
     0,
     false,
     0,
     false,
     {{Target::page, 401, 0, Challenge::fresh, ""},
      {Target::page, 200, 1, Challenge::none, ""},
      {Target::command, 401, 2, Challenge::stale, kUsedOnce},
      {Target::command, 404, 1, Challenge::none, ""}}},
};

// Each case its own loopback addresses: the PC's and the server's.
struct Hosts {
    std::string pc, server;
    explicit Hosts(int n)
        : pc("127.0.30." + std::to_string(10 * n + 1)),
          server("127.0.30." + std::to_string(10 * n + 4))
    {}
};

using authorization_pattern::kClientNonceDigits;
using authorization_pattern::kResponseDigits;
using authorization_pattern::matches;
using authorization_pattern::nc_text;

// The Authorization header the program must send: its directives in
// their order without blanks, the algorithm quoted, qop and nc not, the
// opaque value only when the challenge had one (the server sends it when
// it keeps a record of the client: to check counts, or for one-time
// nonces).
std::string expected_authorization(const std::string &nonce, const std::string &uri,
                                   const std::string &opaque, unsigned nc)
{
    return "Digest username=\"" + kUser + "\",realm=\"" + kRealm + "\",nonce=\"" + nonce +
           "\",uri=\"" + uri + "\",algorithm=\"MD5\",response=\"" + kResponseDigits + "\"" +
           (opaque.empty() ? "" : ",opaque=\"" + opaque + "\"") + ",qop=auth,nc=" + nc_text(nc) +
           ",cnonce=\"" + kClientNonceDigits + "\"";
}

// A directive's value in a challenge, quoted or not; "" when absent.
std::string directive(const std::string &challenge, const std::string &name)
{
    size_t at = 0;
    while ((at = challenge.find(name + "=", at)) != std::string::npos) {
        if (at == 0 || challenge[at - 1] == ' ' || challenge[at - 1] == ',')
            break;
        at++;
    }
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    if (at < challenge.size() && challenge[at] == '"')
        return challenge.substr(at + 1, challenge.find('"', at + 1) - at - 1);
    return challenge.substr(at, challenge.find(',', at) - at);
}

// "GET <target> HTTP/1.1" to its target.
std::string target_of(const std::string &request_line)
{
    size_t start = request_line.find(' ');
    size_t end = request_line.rfind(' ');
    if (start == std::string::npos || end <= start)
        return "";
    return request_line.substr(start + 1, end - start - 1);
}

std::string log_text(const std::vector<apache::Request> &requests)
{
    std::string text = "the server's access log:\n";
    for (const apache::Request &r : requests)
        text += "  " + std::to_string(r.status) + " [" + r.user + "] " + r.request_line +
                "\n    Authorization: " + r.authorization +
                "\n    WWW-Authenticate: " + r.challenge + "\n";
    return text;
}

// mod_auth_digest's own lines in the error log, which say why it refused
// credentials.
std::vector<std::string> digest_verdicts(const std::string &error_log)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < error_log.size()) {
        size_t end = error_log.find('\n', at);
        std::string line =
            error_log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("[auth_digest:") != std::string::npos)
            lines.push_back(line);
        at = end == std::string::npos ? error_log.size() : end + 1;
    }
    return lines;
}

// Whether `target` is "/admin/upgrade?tftp://PC:PORT/NAME" with a drawn
// file name ending ".bi1": the command, naming the PC's address.
bool is_command_for(const std::string &target, const std::string &pc)
{
    const std::string head = "/admin/upgrade?tftp://" + pc + ":", tail = ".bi1";
    if (target.compare(0, head.size(), head) != 0 || target.size() < head.size() + tail.size() ||
        target.compare(target.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string rest = target.substr(head.size(), target.size() - head.size() - tail.size());
    size_t slash = rest.find("/nuv");
    if (slash == 0 || slash == std::string::npos ||
        rest.substr(0, slash).find_first_not_of("0123456789") != std::string::npos)
        return false;
    return is_drawn_file_name(rest.substr(slash) + tail, '1');
}

bool is_command(const apache::Request &r)
{
    return target_of(r.request_line).rfind("/admin/upgrade?", 0) == 0;
}

// Waits (at most 10 s) until the server has answered the upgrade command
// with anything but 401, or a password screen has come up instead.
bool wait_for_authorised_command(const apache::Peer &server, Program &p)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const apache::Request &r : server.requests())
            if (is_command(r) && r.status != 401)
                return true;
        if (p.queued([](const Event &e) {
                return e.kind == Event::Kind::open && e.template_id == IDD_PASSWORD;
            }))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string param_name(const testing::TestParamInfo<ApacheCase> &info) { return info.param.name; }

void PrintTo(const ApacheCase &c, std::ostream *os) { *os << c.name; }

class ApacheDigest : public testing::TestWithParam<ApacheCase> {};

TEST_P(ApacheDigest, PageAndUpgradeCommandAreAuthorisedByTheServer)
{
    const ApacheCase &c = GetParam();
    Hosts h(c.host);
    apache::Options options;
    options.address = h.server;
    options.realm = kRealm;
    options.user = kUser;
    options.password = kPasswordText;
    options.nonce_lifetime = c.nonce_lifetime;
    options.nc_check = c.nc_check;
    options.page = kServed;
    auto server = std::make_unique<apache::Peer>(options);
    ASSERT_EQ(server->failure(), "");

    {
        Program p({NUV_UPGRADE}, {{"NUV_HOST_ADDRESSES", h.pc}});
        Event warning = p.wait_open(IDD_WARNING);
        p.click(warning.handle, kOk);
        Event address = p.wait_open(IDD_PHONE_ADDRESS);
        p.type(address.handle, IDC_DEVICE_ADDRESS, h.server);
        p.click(address.handle, kOk);

        // Every password screen is answered at once; the wrong password
        // first where the case says so.
        const int expected_screens = c.wrong_password_first ? 2 : 1;
        int screens = 0;
        Event confirm;
        // From the last OK on the password screen to the confirm screen:
        // one request with credentials and its reply.
        auto password_given = std::chrono::steady_clock::now();
        for (;;) {
            Event e = p.wait_for(
                [](const Event &e) {
                    return e.kind == Event::Kind::open &&
                           (e.template_id == IDD_PASSWORD || e.template_id == IDD_CONFIRM);
                },
                "the password screen or the confirm screen", driver::Limit(30000));
            ASSERT_TRUE(e) << log_text(server->requests());
            if (e.template_id == IDD_CONFIRM) {
                confirm = e;
                break;
            }
            screens++;
            ASSERT_LE(screens, expected_screens) << "the password screen came back too often\n"
                                                 << log_text(server->requests());
            EXPECT_EQ(p.dump(e.handle).control(IDC_USER_BOX).text, kUser);
            bool wrong = c.wrong_password_first && screens == 1;
            p.type(e.handle, IDC_PASSWORD_BOX, wrong ? kWrongPassword : kPasswordText);
            password_given = std::chrono::steady_clock::now();
            p.click(e.handle, kOk);
        }
        EXPECT_EQ(screens, expected_screens);
        // A server that keeps connections open closes this one at once only
        // because the request says so; otherwise the step takes its
        // keep-alive time-out (5 s).
        std::chrono::duration<double> step = std::chrono::steady_clock::now() - password_given;
        std::printf("apache-step: %s: from the password to the confirm screen %.3f s\n", c.name,
                    step.count());
        EXPECT_LT(step.count(), 1.0) << log_text(server->requests());

        Dump shown = p.dump(confirm.handle);
        EXPECT_EQ(shown.control(IDC_PRODUCT_NAME).text, kServed.product_name);
        EXPECT_EQ(shown.control(IDC_MAC_ADDRESS).text, kServed.mac_address);
        EXPECT_EQ(shown.control(IDC_SOFTWARE_VERSION).text, kServed.software_version);
        EXPECT_EQ(shown.control(IDC_HARDWARE_VERSION).text, kServed.hardware_version);
        EXPECT_EQ(shown.control(IDC_SERIAL_NUMBER).text, kServed.serial_number);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
        p.click(confirm.handle, kOk);

        // The server's answer to the command is not used: the program waits
        // for the device's read request, which this server never makes.
        Event waiting = p.wait_open(IDD_WAITING);
        ASSERT_TRUE(waiting);
        bool authorised = wait_for_authorised_command(*server, p);
        EXPECT_FALSE(p.queued([](const Event &e) {
            return e.kind == Event::Kind::open && e.template_id == IDD_PASSWORD;
        })) << "the password screen came back for the command";
        ASSERT_TRUE(authorised)
            << "the upgrade command never got past the server's authentication\n"
            << log_text(server->requests());
        p.click(waiting.handle, kCancel);
        Event box = p.wait_msgbox();
        EXPECT_EQ(box.caption, kFailureCaption);
        EXPECT_EQ(box.text, "Upgrade Failed: User Abort");
        p.press(box.handle, kOk);
        EXPECT_EQ(p.wait_exit(), 0);
        EXPECT_TRUE(p.errors().empty());
        EXPECT_EQ(e2e::sanitizer_report(e2e::settled_error_output(p)), "");
    }

    // Request by request: what the program sent, and what the server made
    // of it.
    const std::vector<apache::Request> seen = server->requests();
    ASSERT_EQ(seen.size(), c.steps.size()) << log_text(seen);
    std::string nonce, opaque;  // of the latest challenge, which the next request answers
    std::string last_nonce;     // of the latest request with credentials
    unsigned last_nc = 0;
    std::string command;
    for (size_t i = 0; i < seen.size(); i++) {
        const apache::Request &r = seen[i];
        const Step &step = c.steps[i];
        SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + r.request_line + " (" +
                     std::to_string(r.status) + ")\n    Authorization: " + r.authorization +
                     "\n    WWW-Authenticate: " + r.challenge);
        EXPECT_EQ(r.client, h.pc);
        EXPECT_EQ(r.status, step.status);
        EXPECT_EQ(r.connection, "close");
        std::string target = target_of(r.request_line);
        EXPECT_EQ(r.request_line, "GET " + target + " HTTP/1.1");
        if (step.target == Target::page) {
            EXPECT_EQ(target, kPage);
        } else {
            EXPECT_TRUE(is_command_for(target, h.pc)) << target;
            if (command.empty())
                command = target;
            EXPECT_EQ(target, command) << "the repeated command names the same file";
        }
        if (step.nc == 0) {
            EXPECT_EQ(r.authorization, "");
            EXPECT_EQ(r.user, "");
        } else {
            EXPECT_EQ(r.user, kUser);
            EXPECT_TRUE(
                matches(r.authorization, expected_authorization(nonce, target, opaque, step.nc)))
                << "expected (\\x01: the response, \\x02: the client nonce):\n"
                << expected_authorization(nonce, target, opaque, step.nc);
            // One up under one nonce, 1 under a new one.
            EXPECT_EQ(step.nc, nonce == last_nonce ? last_nc + 1 : 1u);
            last_nonce = nonce;
            last_nc = step.nc;
        }
        if (step.challenge == Challenge::none) {
            EXPECT_EQ(r.challenge, "");
            continue;
        }
        ASSERT_EQ(r.challenge.rfind("Digest ", 0), 0u);
        EXPECT_EQ(directive(r.challenge, "realm"), kRealm);
        EXPECT_EQ(directive(r.challenge, "algorithm"), "MD5");
        EXPECT_EQ(directive(r.challenge, "qop"), "auth");
        EXPECT_EQ(directive(r.challenge, "stale"),
                  step.challenge == Challenge::stale ? "true" : "");
        nonce = directive(r.challenge, "nonce");
        opaque = directive(r.challenge, "opaque");
        EXPECT_FALSE(nonce.empty());
    }

    // Why the server refused what it refused: a wrong password or an old
    // nonce, never a malformed header.
    std::vector<std::string> verdicts = digest_verdicts(server->error_log());
    std::vector<const char *> expected;
    for (const Step &step : c.steps)
        if (step.verdict[0] != '\0')
            expected.push_back(step.verdict);
    ASSERT_EQ(verdicts.size(), expected.size()) << server->error_log();
    for (size_t i = 0; i < verdicts.size(); i++)
        EXPECT_NE(verdicts[i].find(expected[i]), std::string::npos) << verdicts[i];

    EXPECT_EQ(server->stop(), "");
}

INSTANTIATE_TEST_SUITE_P(Server, ApacheDigest, testing::ValuesIn(kCases), param_name);

// Another server on the address (the daemon Apache's package starts on
// every address, for one) would answer in the test's place: the test
// refuses to start rather than talk to it.
TEST(ApachePeer, RefusesAnAddressAnotherServerHolds)
{
    const std::string address = Hosts(4).server;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &any.sin_addr);
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr *>(&any), sizeof any), 0)
        << std::strerror(errno);
    ASSERT_EQ(listen(s, 1), 0);
    apache::Options options;
    options.address = address;
    options.password = kPasswordText;
    apache::Peer server(options);
    close(s);
    EXPECT_NE(server.failure().find(address + ":80 is already in use"), std::string::npos)
        << server.failure();
    EXPECT_EQ(apache::port_holder(address, 80), "") << "free again once the listener is gone";
}

}  // namespace
