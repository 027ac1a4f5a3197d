// tests/simulator/test_device_sim.cpp: the simulated device's web side, seen from the wire and from
// its log.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "http/md5.h"
#include "tests/simulator/bad_option.h"
#include "tests/support/sim_process.h"

using simtest::BadOptionCase;
using simtest::Json;
using simtest::Simulator;

namespace {

// ---- digest computed here, from RFC 2617, apart from the simulator's own ----

std::string hex(const unsigned char d[16])
{
    // Each byte becomes two lowercase hex digits, high nibble first, so byte 0xA7 gives "a7" and
    // the 16-byte digest always gives 32 characters.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// The digest is returned as 16 raw bytes in a std::string built with an explicit length, so zero
// bytes inside it survive; MD5-sess needs these raw bytes, not their hex form.
std::string md5_raw(const std::string &data)
{
    Md5Context c;
    unsigned char d[16];
    md5_init(&c);
    md5_update(&c, data.data(), data.size());
    md5_final(d, &c);
    return std::string(reinterpret_cast<char *>(d), 16);
}

// Hex form of the digest, the form every HTTP digest value in these tests is compared in.
std::string md5_hex(const std::string &data)
{
    std::string raw = md5_raw(data);
    return hex(reinterpret_cast<const unsigned char *>(raw.data()));
}

// Client-side values; the defaults match the device arguments most tests pass (--password and
// --nonce n0nce1), and those tests expect this user and realm to be accepted.
struct Credentials {
    std::string user = "admin", password = "secret", realm = "NUV Device", nonce = "n0nce1";
    // system_line writes algorithm="..." even when this is empty, so the empty default sends
    // algorithm="" and hashes as plain MD5.
    std::string algorithm;  // as the client uses it: "", MD5, MD5-sess
    std::string qop;        // as the client sends it; "" for none
    // Eight-digit nc by default; the Accepted cases switch to nine digits, and the nc_missing case
    // depends on this exact length.
    std::string nc = "00000001", cnonce = "0a4f113b";
};

// Builds the expected response: HA1 from user:realm:password, HA2 from "GET:" and the uri, then
// joins them with the nonce alone when qop is empty, or with nc, cnonce and qop when it is not.
std::string response_for(const Credentials &c, const std::string &uri)
{
    std::string ha1 = md5_hex(c.user + ":" + c.realm + ":" + c.password);
    // Matched case-insensitively, so "MD5-sess" and "md5-sess" both switch HA1 to MD5 over the 16
    // raw bytes of the first hash, followed by ":nonce:cnonce".
    if (strcasecmp(c.algorithm.c_str(), "md5-sess") == 0)
        ha1 = md5_hex(md5_raw(c.user + ":" + c.realm + ":" + c.password) + ":" + c.nonce + ":" +
                      c.cnonce);
    std::string a2 = "GET:" + uri;
    // Only an exact "auth-int" (any case) adds the hash of an empty body; a listed qop such as
    // "auth,auth-int" leaves A2 plain and enters the final hash verbatim, which is what
    // offered_list_echoed_whole expects the device to accept.
    if (strcasecmp(c.qop.c_str(), "auth-int") == 0)
        a2 += ":" + md5_hex("");
    std::string ha2 = md5_hex(a2);
    // Without qop, nc and cnonce take no part in the response even though they hold values.
    if (c.qop.empty())
        return md5_hex(ha1 + ":" + c.nonce + ":" + ha2);
    // The qop text goes into the hash exactly as the line sends it, so the device must hash the
    // client's qop string, not one it picked itself.
    return md5_hex(ha1 + ":" + c.nonce + ":" + c.nc + ":" + c.cnonce + ":" + c.qop + ":" + ha2);
}

// The line in the upgrader's own form: no blanks, algorithm always quoted,
// qop unquoted and verbatim, nine-digit nc.
std::string system_line(const Credentials &c, const std::string &uri,
                        const std::string &opaque = "")
{
    // Directives are joined by commas without blanks, and algorithm is quoted even when empty,
    // unlike the spaced form the device writes in its challenges.
    std::string line = "Authorization: Digest username=\"" + c.user + "\",realm=\"" + c.realm +
                       "\",nonce=\"" + c.nonce + "\",uri=\"" + uri + "\",algorithm=\"" +
                       c.algorithm + "\",response=\"" + response_for(c, uri) + "\"";
    // An empty opaque cannot be sent at all; empty_opaque_left_out depends on the device then
    // accepting a line without it.
    if (!opaque.empty())
        line += ",opaque=\"" + opaque + "\"";
    // qop, nc and cnonce come together and only with qop; qop and nc stay unquoted and cnonce is
    // quoted.
    if (!c.qop.empty())
        line += ",qop=" + c.qop + ",nc=" + c.nc + ",cnonce=\"" + c.cnonce + "\"";
    return line;
}

// ---- reading replies ----

int status_of(const std::string &reply)
{
    // Anything shorter than 12 bytes or not starting with "HTTP/" gives 0, so an empty reply from
    // a closed connection reads as status 0; otherwise the digits at offset 9 follow "HTTP/x.y ",
    // e.g. "HTTP/1.1 401 ..." gives 401.
    if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0)
        return 0;
    return std::atoi(reply.c_str() + 9);
}

// The whole header line that starts with `name`, or "" when none.
std::string header_line(const std::string &reply, const std::string &name)
{
    // Searching for CRLF before the name anchors the match at a line start, and the status line
    // always comes before the first header; the match is case-sensitive, and when there is no
    // blank line end_of_head is npos so any match counts.
    size_t end_of_head = reply.find("\r\n\r\n");
    size_t at = reply.find("\r\n" + name);
    if (at == std::string::npos || at >= end_of_head)
        return "";
    // With no CRLF after the match, end is npos and substr takes the rest of the reply.
    size_t end = reply.find("\r\n", at + 2);
    return reply.substr(at + 2, end - at - 2);
}

std::string quoted_directive(const std::string &line, const std::string &name)
{
    // The value runs from after name=" to the next double quote; escaped quotes are not handled,
    // and "" means the directive is absent or empty.
    size_t at = line.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    size_t start = at + name.size() + 2;
    return line.substr(start, line.find('"', start) - start);
}

std::string challenge_nonce(const std::string &reply)
{
    // Gives "" both when the reply has no WWW-Authenticate line and when that line has no quoted
    // nonce.
    return quoted_directive(header_line(reply, "WWW-Authenticate:"), "nonce");
}

// The value after a label as the upgrader finds it: past the tags that
// follow the label, up to the next "<".
std::string scraped(const std::string &page, const std::string &label)
{
    // Worked example on "<tr><td>Hardware Version:</td><td><b>1.3</b>": the first '>' after the
    // label closes "</td>", then "<td>" and "<b>" are skipped because each '>' is followed by '<',
    // and the value is "1.3", read up to "</b>"; "<absent>" marks a missing label, unlike an empty
    // value.
    size_t at = page.find(label);
    if (at == std::string::npos)
        return "<absent>";
    at = page.find('>', at);
    while (at != std::string::npos && page[at + 1] == '<')
        at = page.find('>', at + 1);
    if (at == std::string::npos)
        return "<absent>";
    return page.substr(at + 1, page.find('<', at + 1) - at - 1);
}

std::string work_dir()
{
    // mkdir's result is ignored, so a directory left from an earlier run is reused.
    mkdir(DEVICE_SIM_WORK, 0755);
    return DEVICE_SIM_WORK;
}

// Each test on an address of its own, so tests can run side by side.
std::string own_address()
{
    // The hash of "suite.test" modulo 250, plus 1, gives a last octet in 1..250; parameterised
    // tests include the case name in both parts, so every case gets an address, and 251 stays free
    // for ListensOnTheGivenPort.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    unsigned hash = static_cast<unsigned>(std::hash<std::string>{}(name) % 250) + 1;
    return "127.0.11." + std::to_string(hash);
}

std::string log_path()
{
    // Parameterised names contain '/', e.g. "Forms/Challenge" and
    // "IsWrittenExactlyAsConfigured/all_quoted", which would otherwise be read as subdirectories
    // of the work directory.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    // One log file per test, named from the test, so tests running side by side do not share logs.
    return work_dir() + "/" + name + ".jsonl";
}

std::unique_ptr<Simulator> start(std::vector<std::string> args)
{
    // The ready line must start with "listening <address>:", tested with rfind at position 0;
    // EXPECT rather than ASSERT lets the caller go on and report its own failures.
    auto sim = std::make_unique<Simulator>(own_address(), std::move(args), log_path());
    EXPECT_EQ(sim->ready_line().rfind("listening " + own_address() + ":", 0), 0u)
        << sim->ready_line();
    return sim;
}

std::vector<Json> log_of(const Simulator &sim)
{
    // A line that fails to parse is still pushed, as a default Json, so the count checks that
    // callers make still see one entry per log line.
    std::vector<Json> entries;
    for (const std::string &line : sim.log_lines()) {
        Json entry;
        EXPECT_TRUE(simtest::parse_json(line, entry)) << line;
        EXPECT_EQ(entry.type, Json::Type::object) << line;
        entries.push_back(entry);
    }
    return entries;
}

// Device settings copied from the RFC 2617 digest example; it offers both auth and auth-int and an
// opaque, and the client must pick one and echo the opaque.
const std::vector<std::string> kRfcDevice = {"--user",     "Mufasa",
                                             "--password", "Circle Of Life",
                                             "--realm",    "testrealm@host.com",
                                             "--nonce",    "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                             "--qop",      "auth,auth-int",
                                             "--opaque",   "5ccc069c403ebaf9f0171e9517f40e41"};

// The client side of that example: it picks "auth" from the offered list and keeps the default nc
// and cnonce, which are the ones the example line uses.
Credentials rfc_credentials()
{
    Credentials c;
    c.user = "Mufasa";
    c.password = "Circle Of Life";
    c.realm = "testrealm@host.com";
    c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    c.qop = "auth";
    return c;
}

}  // namespace

// ---- the information page ----

TEST(InfoPage, CarriesTheFiveLabelsWithTheSetValues)
{
    // Every label gets a set value so that each row can be checked against a known string.
    auto sim =
        start({"--product-name", "NUV-2200", "--mac-address", "000E08A1B2C3", "--software-version",
               "4.1.12(a)", "--hardware-version", "1.3", "--serial-number", "FM1234567"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    // ASSERT stops here, since every check below reads the page.
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    struct Row {
        const char *label, *value;
    };
    const Row rows[] = {{"Product Name:", "NUV-2200"},
                        {"MAC Address:", "000E08A1B2C3"},
                        {"Software Version:", "4.1.12(a)"},
                        {"Hardware Version:", "1.3"},
                        {"Serial Number:", "FM1234567"}};
    for (const Row &row : rows) {
        // Both the exact row markup and the value as the scraper reads it are checked, so a change
        // in layout that still scrapes correctly is caught too.
        EXPECT_NE(reply.find(std::string("<tr><td>") + row.label + "</td><td><b>" + row.value +
                             "</b></td></tr>"),
                  std::string::npos)
            << row.label;
        EXPECT_EQ(scraped(reply, row.label), row.value) << row.label;
    }
    // The body starts after the first blank line, and Content-Length must count exactly the bytes
    // from there to the end of what was received.
    size_t body = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(header_line(reply, "Content-Length:"),
              "Content-Length: " + std::to_string(reply.size() - body));
}

TEST(InfoPage, OmittedLabelsAreLeftOutAndTheOthersStay)
{
    // --omit-label may be repeated; each use removes one row.
    auto sim = start({"--omit-label", "mac-address", "--omit-label", "serial-number"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(reply.find("MAC Address:"), std::string::npos);
    EXPECT_EQ(reply.find("Serial Number:"), std::string::npos);
    // The rows that were not omitted must still scrape to a value, so removing a row must not
    // break the markup around the others.
    for (const char *label : {"Product Name:", "Software Version:", "Hardware Version:"})
        EXPECT_NE(scraped(reply, label), "<absent>") << label;
}

TEST(InfoPage, OtherTargetsAreNotFound)
{
    // No password is set, so any 404 here comes from the target alone: the path must match
    // exactly, and the root is not served.
    auto sim = start({});
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advancedx")), 404);
    EXPECT_EQ(status_of(simtest::get(*sim, "/")), 404);
}

// ---- challenges ----

struct ChallengeCase {
    // Test name used in output and in the case's name.
    const char *name;
    // Appended to a fixed base that sets the password, realm and nonce.
    std::vector<std::string> args;
    // The whole WWW-Authenticate line expected, compared byte for byte.
    const char *line;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ChallengeCase &c, std::ostream *os) { *os << c.name; }

class Challenge : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(Challenge, IsWrittenExactlyAsConfigured)
{
    // The password makes the device challenge; realm and nonce are fixed so that each expected
    // line can be written out in full.
    std::vector<std::string> args = {"--password", "secret",  "--realm",
                                     "NUV Device", "--nonce", "abc123"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    auto sim = start(args);
    std::string reply = simtest::get(*sim, "/admin/advanced");
    // Prefix check: only the status line start is fixed, so the reason phrase may vary.
    EXPECT_EQ(reply.rfind("HTTP/1.1 401 ", 0), 0u) << reply;
    EXPECT_EQ(header_line(reply, "WWW-Authenticate:"), GetParam().line);
    // The 401 body must not leak the information page.
    EXPECT_EQ(scraped(reply, "Product Name:"), "<absent>")
        << "a refused request must not see the page";
}

// Directives come in the order realm, nonce, qop, algorithm, opaque, separated by ", "; an empty
// opaque is still written as opaque="", while --algorithm-unquoted drops only the quotes around
// the algorithm.
INSTANTIATE_TEST_SUITE_P(
    Forms, Challenge,
    ::testing::Values(
        ChallengeCase{"realm_and_nonce_only",
                      {},
                      "WWW-Authenticate: Digest realm=\"NUV Device\", nonce=\"abc123\""},
        ChallengeCase{
            "all_quoted",
            {"--qop", "auth", "--algorithm", "MD5", "--opaque", "5ccc"},
            "WWW-Authenticate: Digest realm=\"NUV Device\", nonce=\"abc123\", qop=\"auth\", "
            "algorithm=\"MD5\", opaque=\"5ccc\""},
        ChallengeCase{
            "unquoted_algorithm",
            {"--algorithm", "MD5", "--algorithm-unquoted"},
            "WWW-Authenticate: Digest realm=\"NUV Device\", nonce=\"abc123\", algorithm=MD5"},
        ChallengeCase{"qop_list_and_session",
                      {"--qop", "auth,auth-int", "--algorithm", "MD5-sess"},
                      "WWW-Authenticate: Digest realm=\"NUV Device\", nonce=\"abc123\", "
                      "qop=\"auth,auth-int\", "
                      "algorithm=\"MD5-sess\""},
        ChallengeCase{"empty_opaque",
                      {"--qop", "auth-int", "--opaque", ""},
                      "WWW-Authenticate: Digest realm=\"NUV Device\", nonce=\"abc123\", "
                      "qop=\"auth-int\", opaque=\"\""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Authorization lines the device takes ----

TEST(Authorization, TheTestsDigestReproducesTheRfc2617Example)
{
    // Checks the test's own digest code against the published expected response first, so a
    // failure here points at response_for rather than at the device.
    Credentials c = rfc_credentials();
    EXPECT_EQ(response_for(c, "/dir/index.html"), "6629fae49393a05397450978507c4ef1");
}

TEST(Authorization, TheRfc2617ExampleLineVerbatimPassesTheCheck)
{
    // The same settings as the example, so the example's Authorization line applies unchanged.
    auto sim = start(kRfcDevice);
    const std::string line =
        "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
        "nc=00000001, "
        "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    // Past the check the device has no such page: 404, not 401.
    EXPECT_EQ(status_of(simtest::get(*sim, "/dir/index.html", line)), 404);
    // One connection gives one log entry; its authorization field holds the header line as
    // received, including the "Authorization: " name.
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["auth"].text, "ok");
    EXPECT_EQ(log[0]["authorization"].text, line);
}

// One accepted form: device options, the client's algorithm and qop, the opaque it sends, and the
// target it asks for.
struct AcceptCase {
    const char *name;
    // These device options are appended after the password and nonce the test always sets.
    std::vector<std::string> device;  // beyond --password secret --nonce n0nce1
    // algorithm and qop are the client's choices; opaque "" means the directive is not sent;
    // target is both the request target and the uri.
    std::string algorithm, qop, opaque, target;
};

void PrintTo(const AcceptCase &c, std::ostream *os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Accepted, ACorrectLineGetsThePage)
{
    const AcceptCase &k = GetParam();
    // The nonce given here must match the client's default nonce, or every case would be refused
    // as stale.
    std::vector<std::string> args = {"--password", "secret", "--nonce", "n0nce1"};
    args.insert(args.end(), k.device.begin(), k.device.end());
    auto sim = start(args);
    Credentials c;
    c.algorithm = k.algorithm;
    c.qop = k.qop;
    // Nine digits, as the upgrader writes it, against the eight the example uses; the device must
    // accept both.
    c.nc = "000000001";
    c.cnonce = "1a2b";
    // The uri in the line is the full target, query included, which upgrade_command_with_its_query
    // needs.
    std::string reply = simtest::get(*sim, k.target, system_line(c, k.target, k.opaque));
    EXPECT_EQ(status_of(reply), 200) << reply;
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["auth"].text, "ok");
}

// Among the cases, offered_list_echoed_whole sends qop=auth,auth-int and hashes that string with a
// plain A2, unquoted_algorithm_read_as_absent answers an unquoted algorithm with algorithm="" and
// plain MD5, and empty_opaque_left_out leaves out an opaque configured as empty.
INSTANTIATE_TEST_SUITE_P(
    Forms, Accepted,
    ::testing::Values(
        AcceptCase{"no_qop", {}, "", "", "", "/admin/advanced"},
        AcceptCase{
            "auth", {"--qop", "auth", "--algorithm", "MD5"}, "MD5", "auth", "", "/admin/advanced"},
        AcceptCase{"offered_list_echoed_whole",
                   {"--qop", "auth,auth-int"},
                   "",
                   "auth,auth-int",
                   "",
                   "/admin/advanced"},
        AcceptCase{
            "auth_int_empty_body", {"--qop", "auth-int"}, "", "auth-int", "", "/admin/advanced"},
        AcceptCase{"md5_sess",
                   {"--qop", "auth", "--algorithm", "MD5-sess"},
                   "MD5-sess",
                   "auth",
                   "",
                   "/admin/advanced"},
        AcceptCase{"md5_sess_auth_int",
                   {"--qop", "auth-int", "--algorithm", "md5-sess"},
                   "md5-sess",
                   "auth-int",
                   "",
                   "/admin/advanced"},
        AcceptCase{"unquoted_algorithm_read_as_absent",
                   {"--algorithm", "MD5", "--algorithm-unquoted"},
                   "",
                   "",
                   "",
                   "/admin/advanced"},
        AcceptCase{"opaque_returned",
                   {"--qop", "auth", "--opaque", "0pq"},
                   "",
                   "auth",
                   "0pq",
                   "/admin/advanced"},
        AcceptCase{"empty_opaque_left_out",
                   {"--qop", "auth", "--opaque", ""},
                   "",
                   "auth",
                   "",
                   "/admin/advanced"},
        AcceptCase{"upgrade_command_with_its_query",
                   {"--qop", "auth"},
                   "",
                   "auth",
                   "",
                   "/admin/upgrade?tftp://127.0.0.1:69/nuv3a7.bi1"}),
    [](const auto &info) { return std::string(info.param.name); });

// The example's credentials, with a response computed for this target, must get the page itself
// and not only pass the check.
TEST(Authorization, RfcValuesOnTheInformationPageGetThePage)
{
    // The line below uses blanks after commas and an eight-digit nc, the other format from
    // system_line's, so the device must read both.
    auto sim = start(kRfcDevice);
    Credentials c = rfc_credentials();
    std::string line =
        "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" +
        c.nonce +
        "\", uri=\"/admin/advanced\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
        "response=\"" +
        response_for(c, "/admin/advanced") + "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", line)), 200);
}

// ---- Authorization lines the device refuses ----

struct RefuseCase {
    // Case name, also the test name.
    const char *name;
    // Built when the test runs rather than when the suite is set up; the "missing" case yields an
    // empty string.
    std::function<std::string()> line;  // for the target /admin/advanced
    // The value expected in the log's auth field.
    const char *verdict;
};

// The baseline line that the Refused device accepts: default credentials with qop "auth", the one
// it offers.
Credentials good()
{
    Credentials c;
    c.qop = "auth";
    return c;
}

// The good line for /admin/advanced with one of its credentials changed.
std::string line_with(std::string Credentials::*field, const char *value)
{
    // Only the named field changes, and the response is computed from the changed values, so
    // changing the user gives "wrong-user" and not "wrong-response"; the opaque "0pq" matches the
    // one the Refused device announces.
    Credentials c = good();
    c.*field = value;
    return system_line(c, "/admin/advanced", "0pq");
}

void PrintTo(const RefuseCase &c, std::ostream *os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(Refused, GetsANewChallenge)
{
    // qop and opaque are both required here, so leaving either out is a refusal of its own.
    auto sim =
        start({"--password", "secret", "--nonce", "n0nce1", "--qop", "auth", "--opaque", "0pq"});
    // Each case makes one request on a fresh device, so the log has exactly one entry to check.
    std::string reply = simtest::get(*sim, "/admin/advanced", GetParam().line());
    EXPECT_EQ(status_of(reply), 401) << reply;
    // Without --nonce-change the new challenge carries the same nonce.
    EXPECT_EQ(challenge_nonce(reply), "n0nce1");
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 1u);
    // The verdict names the first rule the line broke, as the device reports it.
    EXPECT_EQ(log[0]["auth"].text, GetParam().verdict);
    // Logged as a number.
    EXPECT_EQ(log[0]["status"].number, 401);
}

// The uri is compared as a string, so a trailing "?" already counts as a different uri, and a qop
// that was offered but left out is refused as wrong-qop just as one that was not offered.
INSTANTIATE_TEST_SUITE_P(
    Faults, Refused,
    ::testing::Values(
        RefuseCase{"missing", [] { return std::string(); }, "missing"},
        RefuseCase{"basic_scheme",
                   [] { return std::string("Authorization: Basic YWRtaW46c2VjcmV0"); },
                   "not-digest"},
        RefuseCase{"wrong_password", [] { return line_with(&Credentials::password, "Secret"); },
                   "wrong-response"},
        RefuseCase{"wrong_user", [] { return line_with(&Credentials::user, "root"); },
                   "wrong-user"},
        RefuseCase{"stale_nonce", [] { return line_with(&Credentials::nonce, "n0nce0"); },
                   "stale-nonce"},
        RefuseCase{"uri_differs_from_target",
                   [] { return system_line(good(), "/admin/other", "0pq"); }, "wrong-uri"},
        RefuseCase{"uri_with_a_query_the_target_lacks",
                   [] { return system_line(good(), "/admin/advanced?", "0pq"); }, "wrong-uri"},
        RefuseCase{"qop_not_offered", [] { return line_with(&Credentials::qop, "auth-int"); },
                   "wrong-qop"},
        RefuseCase{"qop_left_out", [] { return line_with(&Credentials::qop, ""); }, "wrong-qop"},
        RefuseCase{"opaque_left_out", [] { return system_line(good(), "/admin/advanced"); },
                   "wrong-opaque"},
        RefuseCase{"session_algorithm_not_offered",
                   [] { return line_with(&Credentials::algorithm, "MD5-sess"); },
                   "wrong-algorithm"},
        RefuseCase{"nc_missing",
                   [] {
                       // The default nc is eight digits, which the erase below depends on.
                       Credentials c = good();
                       std::string line = system_line(c, "/admin/advanced", "0pq");
                       // Removes ",nc=00000001", 12 characters, leaving cnonce in place, so the
                       // refusal is about nc alone.
                       line.erase(line.find(",nc="), std::strlen(",nc=00000001"));
                       return line;
                   },
                   "missing-nc-cnonce"},
        RefuseCase{"unclosed_quote",
                   [] {
                       // The username's quote runs up to the quote before the realm's value, so
                       // the line cannot be read as directives and must be refused as malformed.
                       return std::string(
                           "Authorization: Digest username=\"admin,realm=\"NUV Device\"");
                   },
                   "malformed"}),
    [](const auto &info) { return std::string(info.param.name); });

// Accepted for its own target first, so the later 401 can only come from the uri not matching the
// new request line.
TEST(Authorization, TheTargetOfARefusedUriIsTheOneInTheRequestLine)
{
    // The same line is good for its own target and refused for another.
    auto sim = start({"--password", "secret", "--nonce", "n0nce1"});
    // With the default empty qop there is no nc, so sending the same line again is not what gets
    // it refused.
    Credentials c;
    std::string line = system_line(c, "/admin/advanced");
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", line)), 200);
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/upgrade?tftp://127.0.0.1:69/a.bi1", line)), 401);
}

TEST(Authorization, SessionAlgorithmRefusesAPlainMd5Response)
{
    // The device announces MD5-sess, so only responses built with the session HA1 may pass.
    auto sim = start(
        {"--password", "secret", "--nonce", "n0nce1", "--qop", "auth", "--algorithm", "MD5-sess"});
    Credentials c = good();
    c.algorithm = "MD5-sess";
    std::string line = system_line(c, "/admin/advanced");
    // The right directives with the response of plain MD5.
    Credentials plain = c;
    plain.algorithm = "";
    std::string wrong = line;
    // The session response is 32 hex digits; it is replaced by the plain MD5 one, leaving every
    // directive unchanged.
    wrong.replace(wrong.find(response_for(c, "/admin/advanced")), 32,
                  response_for(plain, "/admin/advanced"));
    // The wrong line is sent first; since the nonce does not change here, the right line must
    // still pass after it.
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", wrong)), 401);
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", line)), 200);
}

// ---- when the nonce changes ----

class NonceKept : public ::testing::TestWithParam<const char *> {};

TEST_P(NonceKept, EveryChallengeCarriesTheSameNonce)
{
    // "never" and "flash" are both expected to keep the nonce for this whole test.
    auto sim = start({"--password", "secret", "--nonce", "keep1", "--nonce-change", GetParam()});
    // Three plain requests, each expected to be challenged with the unchanged nonce.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(challenge_nonce(simtest::get(*sim, "/admin/advanced")), "keep1") << i;
    Credentials c;
    c.nonce = "keep1";
    // Without qop the same line is accepted three times, so no nc or replay tracking shows here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status_of(
                      simtest::get(*sim, "/admin/advanced", system_line(c, "/admin/advanced"))),
                  200)
            << i;
}

// The flash arrives with the TFTP side; until then "flash" keeps the nonce.
INSTANTIATE_TEST_SUITE_P(Modes, NonceKept, ::testing::Values("never", "flash"));

TEST(Nonce, ChangesWithEveryChallengeAfterTheFirst)
{
    // The first challenge carries the configured nonce and each later challenge a new one.
    auto sim = start({"--password", "secret", "--nonce", "first", "--nonce-change", "challenge"});
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i)
        seen.push_back(challenge_nonce(simtest::get(*sim, "/admin/advanced")));
    EXPECT_EQ(seen[0], "first");
    EXPECT_NE(seen[1], seen[0]);
    EXPECT_NE(seen[2], seen[1]);
    EXPECT_FALSE(seen[2].empty());
    Credentials c;
    c.nonce = seen[0];
    // A line built on the first nonce is now stale; its 401 is itself a challenge, so it carries
    // yet another nonce.
    std::string stale = simtest::get(*sim, "/admin/advanced", system_line(c, "/admin/advanced"));
    EXPECT_EQ(status_of(stale), 401);
    std::string latest = challenge_nonce(stale);
    EXPECT_NE(latest, seen[2]);
    c.nonce = latest;
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", system_line(c, "/admin/advanced"))),
              200);
    // Three challenges, the stale request and the accepted one give five entries; index 3 is the
    // stale request, whose challenge_nonce is the nonce it issued, and index 4 shows that nonce in
    // use.
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3]["auth"].text, "stale-nonce");
    EXPECT_EQ(log[3]["challenge_nonce"].text, latest);
    EXPECT_EQ(log[4]["nonce"].text, latest);
}

TEST(Nonce, ChangesAfterNRequests)
{
    // "requests:2": the nonce serves two requests and is renewed on the third.
    auto sim = start({"--password", "secret", "--nonce", "first", "--nonce-change", "requests:2"});
    Credentials c;
    c.nonce = "first";
    std::string line = system_line(c, "/admin/advanced");
    // The same line twice, both within the first nonce's two requests.
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", line)), 200);
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", line)), 200);
    std::string third = simtest::get(*sim, "/admin/advanced", line);
    EXPECT_EQ(status_of(third), 401);
    std::string renewed = challenge_nonce(third);
    EXPECT_NE(renewed, "first");
    ASSERT_FALSE(renewed.empty());
    c.nonce = renewed;
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced", system_line(c, "/admin/advanced"))),
              200);
    // Four entries; entry 2 logs the renewed nonce although its request used "first", so the nonce
    // field records the nonce the device held when it replied.
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1]["nonce"].text, "first");
    EXPECT_EQ(log[2]["nonce"].text, renewed);
    EXPECT_EQ(log[2]["auth"].text, "stale-nonce");
}

TEST(Nonce, AMadeUpNonceDiffersBetweenRuns)
{
    // Each simulator lives in its own block, so the first has stopped before the second starts on
    // the same address and log path.
    std::string first, second;
    {
        auto sim = start({"--password", "secret"});
        first = challenge_nonce(simtest::get(*sim, "/admin/advanced"));
    }
    {
        auto sim = start({"--password", "secret"});
        second = challenge_nonce(simtest::get(*sim, "/admin/advanced"));
    }
    // A made-up nonce must be at least 16 characters and must differ from run to run.
    EXPECT_GE(first.size(), 16u);
    EXPECT_NE(first, second);
}

// ---- the upgrade command ----

TEST(Upgrade, TheCommandIsAnsweredAndItsPartsAreLogged)
{
    // Unprotected, so the command is answered without an Authorization line.
    auto sim = start({});
    const std::string target = "/admin/upgrade?tftp://192.168.0.5:69/nuv3a7.bi1";
    EXPECT_EQ(status_of(simtest::get(*sim, target)), 200);
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 1u);
    // The parsed command is logged as an object: whether it is valid, the address, the port as a
    // number, and the name with its leading slash.
    const Json &u = log[0]["upgrade"];
    ASSERT_EQ(u.type, Json::Type::object);
    EXPECT_TRUE(u["valid"].boolean);
    EXPECT_EQ(u["address"].text, "192.168.0.5");
    EXPECT_EQ(u["port"].number, 69);
    EXPECT_EQ(u["name"].text, "/nuv3a7.bi1");
    EXPECT_EQ(log[0]["request_line"].text, "GET " + target + " HTTP/1.1");
}

TEST(Upgrade, MalformedCommandsAreRefusedAndLoggedAsSuch)
{
    auto sim = start({});
    // Refused in turn: a missing port, an octet over 255, no file part, a port over 65535, a
    // scheme other than tftp, and an empty file name.
    const char *targets[] = {"/admin/upgrade?tftp://192.168.0.5/nuv1.bi1",
                             "/admin/upgrade?tftp://192.168.0.256:69/n",
                             "/admin/upgrade?tftp://192.168.0.5:69",
                             "/admin/upgrade?tftp://192.168.0.5:70000/n",
                             "/admin/upgrade?http://192.168.0.5:69/n",
                             "/admin/upgrade?tftp://192.168.0.5:69/"};
    for (const char *target : targets)
        EXPECT_EQ(status_of(simtest::get(*sim, target)), 400) << target;
    std::vector<Json> log = log_of(*sim);
    // One entry per target, each with upgrade.valid false.
    ASSERT_EQ(log.size(), std::size(targets));
    for (const Json &entry : log)
        EXPECT_FALSE(entry["upgrade"]["valid"].boolean);
}

// ---- faults ----

TEST(Faults, RefuseNeverListens)
{
    // Built directly rather than through start, since with --refuse the ready line begins
    // "refusing" instead of "listening".
    Simulator sim(own_address(), {"--refuse"}, log_path());
    ASSERT_EQ(sim.ready_line().rfind("refusing " + own_address() + ":", 0), 0u) << sim.ready_line();
    int error = 0;
    EXPECT_EQ(simtest::exchange(sim.address(), sim.port(), "GET / HTTP/1.1\r\n\r\n", &error), "");
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST(Faults, RefuseAfterClosesTheListenerAfterTheNthConnection)
{
    // The first two connections are served; the third must be refused by the system, not answered.
    auto sim = start({"--refuse-after", "2"});
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced")), 200);
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced")), 200);
    int error = 0;
    simtest::exchange(sim->address(), sim->port(), "GET /admin/advanced HTTP/1.1\r\n\r\n", &error);
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST(Faults, CloseWithoutReplyReadsTheRequestAndSendsNothing)
{
    // --fault-connections 1 limits the fault to the first connection only.
    auto sim = start({"--close-without-reply", "--fault-connections", "1"});
    EXPECT_EQ(simtest::get(*sim, "/admin/advanced"), "");
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced")), 200)
        << "the fault was limited to one connection";
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["request_line"].text, "GET /admin/advanced HTTP/1.1");
    // No reply was sent, so the entry has a null status, though the request line was read.
    EXPECT_EQ(log[0]["status"].type, Json::Type::null);
    EXPECT_EQ(log[0]["fault"].text, "close-without-reply");
    EXPECT_EQ(log[1]["fault"].type, Json::Type::null);
}

TEST(Faults, BigReplyIsExactly200000BytesWithThePageFirst)
{
    // The whole reply, head included, is 200000 bytes.
    auto sim = start({"--big-reply"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    EXPECT_EQ(reply.size(), 200000u);
    EXPECT_EQ(status_of(reply), 200);
    size_t body = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(header_line(reply, "Content-Length:"),
              "Content-Length: " + std::to_string(reply.size() - body));
    // The labels must begin within the first 131071 bytes; the rest is filler.
    EXPECT_LT(reply.find("Serial Number:"), 131071u)
        << "the labels must lie within what the upgrader keeps";
    EXPECT_EQ(scraped(reply, "Serial Number:"), "SN0123456789");
}

TEST(Faults, HttpVersionChangesTheStatusLine)
{
    // Only the version in the status line changes; the page stays the usual one.
    auto sim = start({"--http-version", "HTTP/1.0"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_EQ(scraped(reply, "Product Name:"), "NUV-2200");
}

TEST(Faults, ChallengeWithoutHeader)
{
    // The device is asked for a 401 without a WWW-Authenticate header.
    auto sim = start({"--bad-challenge", "no-header"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    EXPECT_EQ(status_of(reply), 401);
    EXPECT_EQ(reply.find("WWW-Authenticate"), std::string::npos);
}

TEST(Faults, ChallengeWithoutNonce)
{
    // The realm stays in the header while any nonce is dropped.
    auto sim = start({"--password", "secret", "--realm", "R1", "--bad-challenge", "no-nonce"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    EXPECT_EQ(status_of(reply), 401);
    EXPECT_EQ(header_line(reply, "WWW-Authenticate:"), "WWW-Authenticate: Digest realm=\"R1\"");
    EXPECT_EQ(reply.find("nonce="), std::string::npos);
}

// One place to put the NUL byte.
struct NulCase {
    // Passed verbatim to --nul-in-reply.
    const char *name;
    const char *where;
    // For a value, the label whose value is split by the NUL.
    const char *label;  // the value that carries the NUL; null: the head does
};

void PrintTo(const NulCase &c, std::ostream *os) { *os << c.name; }

class NulInReply : public ::testing::TestWithParam<NulCase> {};

TEST_P(NulInReply, PutsOneNulByteWhereAsked)
{
    const NulCase &c = GetParam();
    // The fault is limited to the first connection so a second request can show the normal reply.
    auto sim = start({"--nul-in-reply", c.where, "--fault-connections", "1"});
    std::string reply = simtest::get(*sim, "/admin/advanced");
    EXPECT_EQ(status_of(reply), 200);
    // Counting works because the reply is a std::string with its own length, so the NUL is kept in
    // it.
    ASSERT_EQ(std::count(reply.begin(), reply.end(), '\0'), 1) << "one NUL byte, no more";
    size_t nul = reply.find('\0');
    size_t body = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(header_line(reply, "Content-Length:"),
              "Content-Length: " + std::to_string(reply.size() - body))
        << "the length counts the NUL";
    if (c.label == nullptr) {
        EXPECT_LT(nul, body);
        // The length 18 is needed because a literal with a NUL inside would be cut at the NUL if
        // passed as a plain char pointer; the 18 includes it.
        EXPECT_EQ(header_line(reply, "Server:"), std::string("Server: NUV\0-HTTPD", 18));
    } else {
        EXPECT_GT(nul, body);
        // The label's end, plus the 12 characters of "</td><td><b>", plus 6 lands on the NUL, so
        // it sits after the sixth of the value's twelve characters.
        EXPECT_EQ(reply.rfind(c.label, nul) + std::strlen(c.label) + std::strlen("</td><td><b>") +
                      6,
                  nul)
            << "in the middle of the 12-character value";
    }
    // With the NUL taken out the page is the usual one.
    std::string without = reply;
    // With the NUL removed, both values must read exactly as usual, so the NUL was inserted and
    // not written over a character.
    without.erase(nul, 1);
    EXPECT_EQ(scraped(without, "Serial Number:"), "SN0123456789");
    EXPECT_EQ(scraped(without, "MAC Address:"), "000E08A1B2C3");
    // The second connection is clean because of --fault-connections 1.
    EXPECT_EQ(simtest::get(*sim, "/admin/advanced").find('\0'), std::string::npos)
        << "the fault was limited to one connection";
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["fault"].text, "nul-in-reply");
    // bytes_sent counts every byte sent, NUL included, and equals what the client received.
    EXPECT_EQ(log[0]["bytes_sent"].number, static_cast<double>(reply.size()));
    EXPECT_EQ(log[1]["fault"].type, Json::Type::null);
}

INSTANTIATE_TEST_SUITE_P(Places, NulInReply,
                         ::testing::Values(NulCase{"head", "head", nullptr},
                                           NulCase{"serial_number", "serial-number",
                                                   "Serial Number:"},
                                           NulCase{"mac_address", "mac-address", "MAC Address:"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A client of our own that reads for a while without waiting for the end.
struct OpenConnection {
    // Closes the socket when an ASSERT leaves the test early; set fd to -1 after a manual close so
    // it is not closed twice.
    int fd = -1;
    ~OpenConnection()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Bytes received within `ms`; *closed tells whether the peer closed.
std::string read_for(int fd, int ms, bool *closed)
{
    // Reads until the deadline, or until recv returns 0 when the peer closes; a recv that times
    // out returns -1 and the loop just checks the deadline again.
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    *closed = false;
    while (std::chrono::steady_clock::now() < end) {
        // 20000 microseconds, so each recv waits at most 20 ms and a deadline of ms milliseconds
        // is kept to within about that much.
        timeval limit{0, 20000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char chunk[1024];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) {
            *closed = true;
            break;
        }
        if (n > 0)
            got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

TEST(Faults, EndlessReplyKeepsSendingUntilTheClientCloses)
{
    // Only the first connection streams forever; the next is served normally.
    auto sim = start({"--endless-reply", "--fault-connections", "1"});
    OpenConnection c;
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(sim->port()));
    inet_pton(AF_INET, sim->address().c_str(), &peer.sin_addr);
    ASSERT_EQ(connect(c.fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer), 0)
        << std::strerror(errno);
    // Sent by hand over a socket that the test keeps open, because a client that waits for the end
    // of the reply would never return.
    std::string request = "GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n";
    ASSERT_EQ(send(c.fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    bool closed = false;
    // The head arrives within 400 ms, and the connection must still be open.
    std::string first = read_for(c.fd, 400, &closed);
    ASSERT_FALSE(closed);
    EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
    EXPECT_EQ(header_line(first, "Content-Length:"), "") << "no length: the end never comes";
    // Over 600 ms, at about one dot per tenth of a second, about six dots would arrive; at least 3
    // are required, and nothing but dots.
    std::string more = read_for(c.fd, 600, &closed);
    EXPECT_FALSE(closed) << "still open after a second";
    EXPECT_GE(more.size(), 3u) << "a byte every tenth of a second";
    EXPECT_EQ(more.find_first_not_of('.'), std::string::npos) << more;
    // Closing by hand and clearing fd lets the device notice the client is gone before the next
    // request.
    close(c.fd);
    c.fd = -1;
    // The device notices the client has gone and serves the next one.
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced")), 200);
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["fault"].text, "endless-reply");
    // The device may have sent more than was read before the close, so only a lower bound is
    // checked.
    EXPECT_GE(log[0]["bytes_sent"].number, static_cast<double>(first.size() + more.size()));
    EXPECT_EQ(log[1]["fault"].type, Json::Type::null);
}

TEST(Faults, EndlessReplyEndsOnTheStopSignal)
{
    // No --fault-connections here, so the only way out is the stop signal.
    auto sim = start({"--endless-reply"});
    OpenConnection c;
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(sim->port()));
    inet_pton(AF_INET, sim->address().c_str(), &peer.sin_addr);
    ASSERT_EQ(connect(c.fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer), 0)
        << std::strerror(errno);
    std::string request = "GET /admin/advanced HTTP/1.1\r\n\r\n";
    send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
    bool closed = false;
    // Shows the stream has started before the device is told to stop, which must end with status 0
    // within 10 s.
    EXPECT_FALSE(read_for(c.fd, 300, &closed).empty());
    // Room for a sanitizer build on a busy machine; a device kept up by the
    // client would never stop at all.
    EXPECT_EQ(sim->stop(SIGTERM, 10000), 0)
        << "a client that never closes must not keep the device up";
}

// The upgrade command's connection held open, unanswered, while the fetch
// it starts runs (here: to a loopback port where no one serves, so it
// fails soon); the device serves other connections meanwhile, and the
// command is answered once the fetch has ended.
TEST(Faults, HoldUpgradeReplyAnswersOnceTheFetchHasEnded)
{
    // The fetch starts after 600 ms and is tried once, so the held reply cannot arrive before
    // then.
    auto sim = start(
        {"--hold-upgrade-reply", "--fetch-delay-ms", "600", "--tries", "1", "--retry-ms", "200"});
    // The upgrade is sent on a raw socket, since the reply is held back and the test must read it
    // later.
    OpenConnection c;
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(sim->port()));
    inet_pton(AF_INET, sim->address().c_str(), &peer.sin_addr);
    ASSERT_EQ(connect(c.fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer), 0)
        << std::strerror(errno);
    // Port 9 on the device's own loopback address, where nothing serves, so the fetch fails.
    std::string request =
        "GET /admin/upgrade?tftp://" + sim->address() + ":9/nuv1.bi1 HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(c.fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    bool closed = false;
    // 300 ms is within the 600 ms fetch delay, so nothing may have come yet.
    EXPECT_EQ(read_for(c.fd, 300, &closed), "") << "answered before the fetch";
    EXPECT_FALSE(closed);
    // A second connection is answered while the first waits.
    EXPECT_EQ(status_of(simtest::get(*sim, "/admin/advanced")), 200) << "the device still serves";
    // Waits up to 5 s for the held reply, and the device must close the connection after it.
    std::string reply = read_for(c.fd, 5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    // log_records picks records by kind, so the fetch and the connection records are counted
    // apart.
    std::vector<Json> fetches = simtest::log_records(*sim, "fetch");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_NE(fetches[0]["result"].text, "ok");
    std::vector<Json> log = simtest::log_records(*sim, "connection");
    // Connections are logged when answered, so the later connection comes first and the held
    // upgrade second.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["request_line"].text, "GET /admin/advanced HTTP/1.1");
    EXPECT_EQ(log[1]["fault"].text, "hold-upgrade-reply");
    EXPECT_EQ(log[1]["upgrade"]["port"].number, 9);
    // More than 0.6 s, the fetch delay, shows that the entry was written after the fetch had
    // ended.
    EXPECT_GT(log[1]["seconds"].number, 0.6) << "logged when answered, after the fetch";
}

// ---- the log ----

TEST(Log, EveryConnectionIsOneJsonObjectWithItsFields)
{
    // Four connections: a challenged request, an accepted one, one with no request, and one with
    // bytes JSON must escape.
    auto sim = start({"--password", "secret", "--nonce", "n0nce1"});
    simtest::get(*sim, "/admin/advanced");
    Credentials c;
    std::string line = system_line(c, "/admin/advanced");
    simtest::get(*sim, "/admin/advanced", line);
    // A connection that sends nothing, giving an entry with a null request_line and status.
    simtest::exchange(sim->address(), sim->port(), "");  // a connection without a request
    // A quote, a backslash and a control byte; the check at the end shows they come back unchanged
    // after the JSON escape and parse.
    simtest::get(*sim, "/admin/a\"b\\c\x01");            // bytes that JSON must escape
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < log.size(); ++i) {
        // Every field is present in every entry even when null; has() tells a present null from a
        // missing field.
        for (const char *field :
             {"connection", "peer", "request_line", "authorization", "status", "nonce", "upgrade"})
            EXPECT_TRUE(log[i].has(field)) << i << " " << field;
        // Connections are numbered from 1 in the order they came.
        EXPECT_EQ(log[i]["connection"].number, static_cast<double>(i + 1));
    }
    EXPECT_EQ(log[0]["request_line"].text, "GET /admin/advanced HTTP/1.1");
    EXPECT_EQ(log[0]["authorization"].type, Json::Type::null);
    EXPECT_EQ(log[0]["status"].number, 401);
    EXPECT_EQ(log[0]["nonce"].text, "n0nce1");
    // Host comes from the request; no Host header is set in this test's own code.
    EXPECT_EQ(log[0]["host"].text, "192.168.2.110");
    EXPECT_EQ(log[1]["authorization"].text, line);
    EXPECT_EQ(log[1]["status"].number, 200);
    EXPECT_EQ(log[2]["request_line"].type, Json::Type::null);
    EXPECT_EQ(log[2]["status"].type, Json::Type::null);
    EXPECT_EQ(log[3]["request_line"].text, "GET /admin/a\"b\\c\x01 HTTP/1.1");
}

TEST(Log, AnUnprotectedDeviceLogsNoNonce)
{
    // No password: neither nonce nor auth has a value, though both fields are present.
    auto sim = start({});
    simtest::get(*sim, "/admin/advanced");
    std::vector<Json> log = log_of(*sim);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["nonce"].type, Json::Type::null);
    EXPECT_EQ(log[0]["auth"].type, Json::Type::null);
    EXPECT_EQ(log[0]["status"].number, 200);
}

// ---- the program ----

TEST(Program, HelpListsEveryOption)
{
    // Help must list every option, each after two blanks and followed by a blank, and exit 0.
    simtest::Finished run = simtest::run_to_end({"--help"}, 5000);
    EXPECT_EQ(run.status, 0);
    for (const char *option : {"--address",
                               "--port",
                               "--log",
                               "--max-seconds",
                               "--product-name",
                               "--mac-address",
                               "--software-version",
                               "--hardware-version",
                               "--serial-number",
                               "--omit-label",
                               "--password",
                               "--user",
                               "--realm",
                               "--qop",
                               "--algorithm",
                               "--algorithm-unquoted",
                               "--opaque",
                               "--nonce",
                               "--nonce-change",
                               "--refuse",
                               "--refuse-after",
                               "--close-without-reply",
                               "--big-reply",
                               "--http-version",
                               "--bad-challenge",
                               "--nul-in-reply",
                               "--endless-reply",
                               "--hold-upgrade-reply",
                               "--fault-connections",
                               "--help"})
        EXPECT_NE(run.out.find(std::string("  ") + option + " "), std::string::npos) << option;
}

// The shared fixture gives this side's cases the same check as the other side: exit 2, a message
// naming the fault, no output.
class BadOption : public simtest::BadOptionTest {};

// Everything is checked by expect_refused.
TEST_P(BadOption, ExitsWith2AndSaysWhy) { expect_refused(GetParam()); }

// The mentioned text must appear in the message; a bad address must be quoted as given, and --qop
// without a password must name --password.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOption,
    ::testing::Values(
        BadOptionCase{"unknown", {"--colour", "red"}, "--colour"},
        BadOptionCase{"port_too_big", {"--port", "65536"}, "--port"},
        BadOptionCase{"value_missing", {"--address"}, "--address"},
        BadOptionCase{"address_short", {"--address", "127.0.11"}, "127.0.11"},
        // "010" would be 8 to a reader that takes a leading zero for octal.
        BadOptionCase{"address_leading_zero", {"--address", "127.0.11.010"}, "127.0.11.010"},
        BadOptionCase{"nonce_change_unknown", {"--nonce-change", "sometimes"}, "--nonce-change"},
        BadOptionCase{"nonce_requests_zero", {"--nonce-change", "requests:0"}, "--nonce-change"},
        BadOptionCase{"qop_without_password", {"--qop", "auth"}, "--password"},
        BadOptionCase{"label_unknown", {"--omit-label", "colour"}, "--omit-label"},
        BadOptionCase{"value_with_tag", {"--product-name", "a<b"}, "--product-name"},
        BadOptionCase{"nul_place_unknown", {"--nul-in-reply", "body"}, "--nul-in-reply"}),
    simtest::bad_option_name);

TEST(Program, ListensOnTheGivenPort)
{
    // Address 251 is outside own_address's 1..250 and the port is fixed, so the ready line is
    // known exactly; the empty log path means no log.
    Simulator sim("127.0.11.251", {"--port", "28251"}, "");
    EXPECT_EQ(sim.ready_line(), "listening 127.0.11.251:28251");
    EXPECT_EQ(status_of(simtest::get(sim, "/admin/advanced")), 200);
}

TEST(Program, EndsOnTermAndInterrupt)
{
    // Each signal gets a fresh device, and each must end with status 0 within 3 s.
    for (int signal : {SIGTERM, SIGINT}) {
        Simulator sim(own_address(), {}, "");
        ASSERT_EQ(sim.ready_line().rfind("listening", 0), 0u);
        EXPECT_EQ(sim.stop(signal, 3000), 0) << signal;
    }
}

TEST(Program, EndsByItselfAfterMaxSeconds)
{
    // The harness passes --max-seconds 60; a later one wins.
    Simulator sim(own_address(), {"--max-seconds", "1"}, "");
    // The device must be listening before the limit starts to matter.
    ASSERT_EQ(sim.ready_line().rfind("listening", 0), 0u);
    // With 0 in place of a signal, the test depends on the device ending by itself within 4 s,
    // given its 1 s limit.
    EXPECT_EQ(sim.stop(0, 4000), 0);
}
