// tests/http/test_digest.cpp: digest authentication: taking challenges into
// the state, and the Authorization line pinned byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/random.h"
#include "http/digest.h"
#include "http/md5.h"

// Checks the digest code in two layers. compute_ha1 and compute_request_digest are compared with a
// plain re-derivation built on the MD5 functions alone. parse_challenge and build_authorization
// run through the DigestRun fixture, which seeds the generator with 1, takes a challenge into a
// DigestState, sets the credentials and raises nonce_count before each line. Expected lines are
// literal strings, so any change in directive order, quoting or the nc and cnonce formats fails
// byte for byte. Challenge tests compare whole states with memcmp and draw next_random to see
// whether the generator was touched; build_initial_target_mode is defined here as 1.
extern const int32_t build_initial_target_mode = 1;

namespace {

// RFC 2617's formulas written out plainly, over MD5 alone (which
// test_md5.cpp holds to RFC 1321's suite), to check the system's
// composition of them.
std::string md5_text(const std::string &bytes)
{
    // Hashes the bytes in one update and returns the hex text hex_digest writes into 33 bytes; the
    // return builds the string up to the first NUL, so the 32 hex characters need their
    // terminator.
    Md5Context context;
    md5_init(&context);
    md5_update(&context, bytes.data(), bytes.size());
    unsigned char digest[16];
    md5_final(digest, &context);
    char hex[33];
    hex_digest(digest, hex);
    return hex;
}

// The same hash as 16 raw bytes, which may hold NULs, so the string is built with an explicit
// length; the session form of HA1 hashes these raw bytes, not the hex text.
std::string md5_raw(const std::string &bytes)
{
    Md5Context context;
    md5_init(&context);
    md5_update(&context, bytes.data(), bytes.size());
    unsigned char digest[16];
    md5_final(digest, &context);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// Every input of one response as text; nc must already be the eight-digit text, and an empty qop
// selects the short formula.
struct Reference {
    std::string algorithm, username, realm, password, nonce, cnonce, qop, nc, uri, body;
};

// Builds HA1, switching to the session form for three spellings only, then A2 with the body's hash
// for two spellings of auth-int only, and returns MD5 of HA1:nonce:HA2 when qop is empty, else of
// HA1:nonce:nc:cnonce:qop:HA2, the method always GET.
std::string reference_response(const Reference &r)
{
    std::string ha1 = md5_text(r.username + ":" + r.realm + ":" + r.password);
    // Callers must use one of these spellings; the session HA1 is MD5 over the raw 16 bytes of the
    // plain HA1, then ":nonce:cnonce".
    if (r.algorithm == "md5-sess" || r.algorithm == "MD5-sess" || r.algorithm == "MD5-SESS")
        ha1 = md5_text(md5_raw(r.username + ":" + r.realm + ":" + r.password) + ":" + r.nonce +
                       ":" + r.cnonce);
    std::string a2 = "GET:" + r.uri;
    if (r.qop == "auth-int" || r.qop == "AUTH-INT") {
        a2 += ':';
        a2 += md5_text(r.body);
    }
    std::string ha2 = md5_text(a2);
    if (r.qop.empty())
        return md5_text(ha1 + ":" + r.nonce + ":" + ha2);
    return md5_text(ha1 + ":" + r.nonce + ":" + r.nc + ":" + r.cnonce + ":" + r.qop + ":" + ha2);
}

// The generator's n-th value after seeding with `seed`, as the client nonce
// text, from its own formula.
std::string cnonce_after(uint32_t seed, int n)
{
    uint32_t state = seed;
    // The multiply-add wraps modulo 2^32. For seed 1 and n 1: 1*214013+2531011 = 2745024, which
    // shifted right by 16 gives 41, printed as "29".
    for (int i = 0; i < n; i++)
        state = state * 214013u + 2531011u;
    char text[16];
    // The 0x7FFF mask keeps 15 bits, so the text is one to four lower-case hex digits.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>((state >> 16) & 0x7FFF));
    return text;
}

// One run's state: challenges taken with the generator seeded with 1 (so
// the first client nonce is 41, "29"), the user admin with the password
// secret, and the lines the exchange would send.
class DigestRun : public ::testing::Test {
protected:
    // Value-initialised so every text field starts empty and nonce_count at 0; tests that loop
    // reset it with DigestState{} per case.
    DigestState state{};

    // Seeding before each parse makes every take draw the same client nonce, "29". A failed
    // ASSERT_EQ in this void helper ends only the helper, and the credentials are set after the
    // parse so a parse cannot overwrite them.
    void take(const char *challenge)
    {
        seed_random(1);
        ASSERT_EQ(parse_challenge(challenge, &state), 0) << challenge;
        std::strcpy(state.username, "admin");
        std::strcpy(state.password, "secret");
    }

    // As the exchange does: the count goes up before every authorised request.
    std::string next_line(const char *target = "/admin/advanced")
    {
        // Raised before the line is built, so the first line after a new nonce carries
        // nc=00000001.
        state.nonce_count++;
        char line[kAuthorizationCapacity];
        int n = build_authorization(&state, target, line);
        // The return must equal strlen, so the count excludes the terminator.
        EXPECT_EQ(n, static_cast<int>(std::strlen(line)));
        return line;
    }
};

TEST(DigestComputation, TheWorkedExampleOfRfc2617)
{
    const char *nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    // An empty algorithm and "MD5" must both give the plain HA1, which leaves out the nonce and
    // client nonce passed to compute_ha1.
    for (const char *algorithm : {"", "MD5"}) {
        char ha1[33], response[33];
        compute_ha1(algorithm, "Mufasa", "testrealm@host.com", "Circle Of Life", nonce, "0a4f113b",
                    ha1);
        EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9") << '"' << algorithm << '"';
        compute_request_digest(ha1, nonce, "00000001", "0a4f113b", "auth", "GET", "/dir/index.html",
                               "", response);
        EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1") << '"' << algorithm << '"';
    }
}

// The session form needs exactly the letters md5-sess in any letter case: a trailing blank, one
// letter short or one extra all give the plain HA1, so the match neither trims nor tests a prefix.
TEST(DigestComputation, Md5SessInAnyLetterCaseAndNothingElse)
{
    struct Case {
        const char *algorithm;
        bool sess;
    };
    const Case cases[] = {
        {"md5-sess", true},   {"MD5-sess", true}, {"MD5-SESS", true},
        {"mD5-SeSs", true},   {"", false},        {"MD5", false},
        {"md5-sess ", false}, {"md5-ses", false}, {"MD5-sessx", false},
    };
    // Computed once for all cases: the plain HA1 of "u:r:p", and the session HA1 over its raw
    // digest followed by ":n:c".
    const std::string plain = md5_text("u:r:p");
    const std::string sess = md5_text(md5_raw("u:r:p") + ":n:c");
    for (const Case &c : cases) {
        char ha1[33];
        compute_ha1(c.algorithm, "u", "r", "p", "n", "c", ha1);
        EXPECT_EQ(ha1, c.sess ? sess : plain) << '"' << c.algorithm << '"';
    }
}

// Only the single value auth-int, in any letter case, brings the entity
// body into HA2; the body given is hashed, not assumed empty.
TEST(DigestComputation, TheEntityBodyEntersOnlyForAuthInt)
{
    struct Case {
        const char *qop;
        bool with_body;
    };
    const Case cases[] = {
        {"auth-int", true}, {"AUTH-INT", true},       {"Auth-Int", true},
        {"auth", false},    {"auth,auth-int", false}, {"auth-int,auth", false},
    };
    const std::string ha1 = md5_text("u:r:p");
    for (const Case &c : cases) {
        std::string a2 = "GET:/x";
        if (c.with_body) {
            a2 += ':';
            a2 += md5_text("hello");
        }
        // nc is passed as "00000002a", nine characters, and must appear unchanged in the expected
        // text, so compute_request_digest takes nc as given. A qop list such as auth,auth-int is
        // hashed as qop text but brings in no body.
        std::string expected = md5_text(ha1 + ":n:00000002a:c:" + c.qop + ":" + md5_text(a2));
        char response[33];
        compute_request_digest(ha1.c_str(), "n", "00000002a", "c", c.qop, "GET", "/x", "hello",
                               response);
        EXPECT_EQ(response, expected) << c.qop;
    }
    char response[33];
    // With qop empty the nc and cnonce drop out of the formula, although a cnonce and a body are
    // passed.
    compute_request_digest(ha1.c_str(), "n", "", "c", "", "GET", "/x", "hello", response);
    EXPECT_EQ(response, md5_text(ha1 + ":n:" + md5_text("GET:/x"))) << "no qop: HA1:nonce:HA2";
}

// The responses were obtained in the shell, e.g. for qop auth:
//   HA1=$(printf 'admin:nuv:secret' | md5sum)   0fd1da0ef3de7bff0392ae6e89c3eb1f
//   HA2=$(printf 'GET:/admin/advanced' | md5sum) c0b280b766dd0fd4c95330cf4d4fe53a
//   printf '%s' "$HA1:abc:00000001:29:auth:$HA2" | md5sum
// for AUTH-INT with HA2 over "GET:/admin/advanced:" and the MD5 of nothing,
// and for MD5-sess with HA1 over the 16 bytes of `xxd -r -p` of the first
// HA1, then ":abc:29".
TEST_F(DigestRun, TheAuthorizationLineByteForByte)
{
    struct Case {
        const char *name, *challenge, *line;
    };
    // The lines fix the order username, realm, nonce, uri, algorithm (quoted, even when empty),
    // response, then opaque only when non-empty, then qop unquoted with nc and cnonce only when a
    // qop was offered. A qop list is sent as offered, and an unquoted algorithm comes back quoted.
    const Case cases[] = {
        {"no qop", "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"ff0443ce448b7bd738c918861d1aec96\"\r\n"},
        {"qop auth, new nonce",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"22dc7e36c71431a234c49b6a96e1dfeb\",qop=auth,nc=00000001,cnonce="
         "\"29\"\r\n"},
        {"qop list",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth,auth-int\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"868d6fe3fa8244ad59e035096727dc5f\",qop=auth,auth-int,nc="
         "00000001,"
         "cnonce=\"29\"\r\n"},
        {"AUTH-INT", "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"AUTH-INT\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"930d7ddef925f6783783d08fdb9fd72b\",qop=AUTH-INT,nc=00000001,"
         "cnonce=\"29\"\r\n"},
        {"MD5-sess",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\", "
         "algorithm=\"MD5-sess\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"MD5-sess\",response=\"e46ae2c1f8ceaa0841b3bab61bd38a10\",qop=auth,nc="
         "00000001,"
         "cnonce=\"29\"\r\n"},
        {"opaque", "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", opaque=\"xyz\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"ff0443ce448b7bd738c918861d1aec96\",opaque=\"xyz\"\r\n"},
        {"opaque empty", "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", opaque=\"\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"ff0443ce448b7bd738c918861d1aec96\"\r\n"},
        {"unquoted MD5",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\", algorithm=MD5\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"MD5\",response=\"22dc7e36c71431a234c49b6a96e1dfeb\",qop=auth,nc=00000001,"
         "cnonce=\"29\"\r\n"},
        {"unquoted MD5-sess",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\", algorithm=MD5-sess, "
         "opaque=\"o\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"MD5-sess\",response=\"e46ae2c1f8ceaa0841b3bab61bd38a10\",opaque=\"o\",qop="
         "auth,"
         "nc=00000001,cnonce=\"29\"\r\n"},
    };
    for (const Case &c : cases) {
        // Reset per case so no nonce or count of an earlier case carries over; nonce_count is then
        // 0 after take and next_line sends 00000001.
        state = DigestState{};
        take(c.challenge);
        EXPECT_EQ(next_line(), c.line) << c.name;
    }
}

// A first challenge with every optional directive, then one without one
// of them (the same nonce, the generator seeded again so cnonce is "29").
// MD5-sess without qop: printf '%s' "$SESS:abc:$HA2" | md5sum, SESS as
// above.
TEST_F(DigestRun, ALaterChallengeLackingADirectiveEmptiesItsField)
{
    struct Case {
        const char *lacking, *challenge, *line;
    };
    const Case cases[] = {
        {"qop",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", algorithm=\"MD5-sess\", "
         "opaque=\"o\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"MD5-sess\",response=\"9a11d8087443136b5be270d731ba28f5\",opaque=\"o\"\r\n"},
        {"opaque",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\", "
         "algorithm=\"MD5-sess\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"MD5-sess\",response=\"e46ae2c1f8ceaa0841b3bab61bd38a10\",qop=auth,nc="
         "00000001,"
         "cnonce=\"29\"\r\n"},
        {"algorithm",
         "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\", opaque=\"o\"\r\n",
         "Authorization: Digest "
         "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
         "algorithm=\"\",response=\"22dc7e36c71431a234c49b6a96e1dfeb\",opaque=\"o\",qop=auth,nc="
         "00000001,"
         "cnonce=\"29\"\r\n"},
    };
    // Each case first takes a challenge with qop, MD5-sess and opaque, then a second one on the
    // same nonce lacking one directive. The expected line has that field empty, so each accepted
    // parse rewrites qop, algorithm and opaque instead of keeping the old values.
    for (const Case &c : cases) {
        state = DigestState{};
        take(
            "WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\", "
            "algorithm=\"MD5-sess\", "
            "opaque=\"o\"\r\n");
        // take seeds again, so the second parse also draws "29".
        take(c.challenge);
        EXPECT_EQ(next_line(), c.line) << "lacking " << c.lacking;
    }
}

TEST_F(DigestRun, TheNonceCountFollowsTheNonce)
{
    // Directives alone, without the header name or CR LF, are accepted as a challenge.
    take("realm=\"r\", nonce=\"Abc\", qop=\"auth\"");
    EXPECT_EQ(state.nonce_count, 0u);
    EXPECT_STREQ(state.previous_nonce, "Abc");
    const std::string first = next_line(), second = next_line(), third = next_line();
    EXPECT_NE(first.find(",nc=00000001,cnonce=\"29\"\r\n"), std::string::npos) << first;
    EXPECT_NE(second.find(",nc=00000002,cnonce=\"29\"\r\n"), std::string::npos) << second;
    EXPECT_NE(third.find(",nc=00000003,cnonce=\"29\"\r\n"), std::string::npos) << third;

    // Called directly, without reseeding: a nonce equal byte for byte to previous_nonce keeps
    // nonce_count.
    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"Abc\", qop=\"auth\"", &state), 0);
    EXPECT_EQ(state.nonce_count, 3u) << "the same nonce goes on counting";
    EXPECT_NE(next_line().find(",nc=00000004,"), std::string::npos);

    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"abc\", qop=\"auth\"", &state), 0);
    // Any difference from previous_nonce, even in letter case, resets the count to 0 and stores
    // the new nonce in both nonce and previous_nonce.
    EXPECT_EQ(state.nonce_count, 0u) << "a nonce differing only in letter case is new";
    EXPECT_STREQ(state.previous_nonce, "abc");

    // A count of 7 shows that a new nonce resets any count, not only a count of 1.
    state.nonce_count = 7;
    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"abd\", qop=\"auth\"", &state), 0);
    EXPECT_EQ(state.nonce_count, 0u) << "a new nonce starts again";
    EXPECT_STREQ(state.previous_nonce, "abd");
    EXPECT_STREQ(state.nonce, "abd");
}

// The count 255 in full: eight digits (RFC 2617 nc-value), lower case. The response was
// obtained as above with 000000ff as nc.
TEST_F(DigestRun, TheNonceCountTextIsAlwaysEightDigits)
{
    take("WWW-Authenticate: Digest realm=\"nuv\", nonce=\"abc\", qop=\"auth\"\r\n");
    // 254 becomes 255 in next_line and prints as 000000ff; below, 0xFFFFFFFE becomes 0xFFFFFFFF,
    // printed ffffffff, the widest value the eight digits hold.
    state.nonce_count = 254;
    EXPECT_EQ(next_line(),
              "Authorization: Digest "
              "username=\"admin\",realm=\"nuv\",nonce=\"abc\",uri=\"/admin/advanced\","
              "algorithm=\"\",response=\"6df12b8d5334469ffe726dcb260f1381\",qop=auth,nc=000000ff,"
              "cnonce=\"29\"\r\n");
    state.nonce_count = 0xFFFFFFFEu;
    EXPECT_NE(next_line().find(",nc=ffffffff,"), std::string::npos);
}

// Each accepted parse draws one generator value for cnonce, even with an unchanged nonce. A parse
// refused for lack of a nonce draws none, so the third accepted parse shows the third value,
// "18be".
TEST(DigestChallenge, TheClientNonceIsRenewedOnEverySuccessfulParse)
{
    DigestState state{};
    seed_random(1);
    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"n\"", &state), 0);
    EXPECT_EQ(state.cnonce, cnonce_after(1, 1));
    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"n\"", &state), 0);
    EXPECT_EQ(state.cnonce, cnonce_after(1, 2)) << "the same nonce, a new client nonce";
    // A refused challenge takes no value from the generator.
    ASSERT_EQ(parse_challenge("realm=\"r\"", &state), 1);
    EXPECT_EQ(state.cnonce, cnonce_after(1, 2));
    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"m\"", &state), 0);
    EXPECT_EQ(state.cnonce, cnonce_after(1, 3));
    EXPECT_EQ(state.cnonce, std::string("18be")) << "lower-case %x";
}

// A state as a first challenge leaves it, with the user's credentials.
DigestState filled_state()
{
    // Every optional field is set non-empty and the count to 3 after the parse, so a refused parse
    // that cleared or changed any of them fails the memcmp.
    DigestState state{};
    seed_random(1);
    EXPECT_EQ(parse_challenge(
                  "realm=\"old\", nonce=\"kept\", qop=\"auth\", algorithm=\"MD5\", opaque=\"op\"",
                  &state),
              0);
    std::strcpy(state.username, "admin");
    std::strcpy(state.password, "secret");
    state.nonce_count = 3;
    return state;
}

// A challenge is refused with 1, leaving state and generator alone, unless the exact lower-case
// text realm= is followed directly by a quote. Other letter cases, blanks around = and an unquoted
// value count as absent, as does empty input.
TEST(DigestChallenge, WithoutTheExactRealmDirectiveNothingChanges)
{
    const char *challenges[] = {
        "WWW-Authenticate: Digest nonce=\"n\", qop=\"auth-int\"\r\n",
        "WWW-Authenticate: Digest Realm=\"x\", nonce=\"n\"\r\n",
        "WWW-Authenticate: Digest REALM=\"x\", nonce=\"n\"\r\n",
        "WWW-Authenticate: Digest realm = \"x\", nonce=\"n\"\r\n",
        "WWW-Authenticate: Digest realm=x, nonce=\"n\"\r\n",
        "",
    };
    for (const char *challenge : challenges) {
        // Rebuilt per case because filled_state reseeds and draws. The seed is set again below, so
        // a first next_random of 41 shows that the parse drew nothing.
        const DigestState before = filled_state();
        DigestState state = before;
        seed_random(1);
        EXPECT_EQ(parse_challenge(challenge, &state), 1) << challenge;
        // memcmp compares every byte of the state, including those past each terminator, so a
        // refused parse must write nowhere in it.
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << challenge;
        EXPECT_EQ(next_random(), 41) << "the generator is untouched: " << challenge;
    }
}

// With realm found but nonce absent in these forms, only the realm is replaced. The return is
// still 1 and no client nonce is drawn, and qop, opaque and algorithm keep their old values
// although the challenge offers new ones.
TEST(DigestChallenge, ARealmWithoutANonceUpdatesTheRealmOnly)
{
    const char *challenges[] = {
        "WWW-Authenticate: Digest realm=\"new\", qop=\"auth-int\", opaque=\"x\"\r\n",
        "WWW-Authenticate: Digest realm=\"new\", Nonce=\"n\"\r\n",
        "WWW-Authenticate: Digest realm=\"new\", nonce =\"n\"\r\n",
        "WWW-Authenticate: Digest realm=\"new\", nonce=n\r\n",
    };
    for (const char *challenge : challenges) {
        DigestState expected = filled_state();
        DigestState state = expected;
        // expected is copied into state before its realm changes, so state still starts with
        // "old".
        std::strcpy(expected.realm, "new");
        seed_random(1);
        EXPECT_EQ(parse_challenge(challenge, &state), 1) << challenge;
        EXPECT_EQ(std::memcmp(&state, &expected, sizeof state), 0) << challenge;
        EXPECT_EQ(next_random(), 41) << challenge;
    }
}

TEST(DigestChallenge, OptionalDirectivesInAnotherLetterCaseAreNotFound)
{
    DigestState state = filled_state();
    // None of these variants is found, because only lower-case names written with = and no blank
    // count. The three fields come out empty, not with the values filled_state gave them.
    ASSERT_EQ(parse_challenge("realm=\"r\", nonce=\"n\", Qop=\"auth\", ALGORITHM=\"MD5-sess\", "
                              "Algorithm=MD5, Opaque=\"o\", QOP=\"auth\", opaque =\"o\"",
                              &state),
              0);
    EXPECT_STREQ(state.qop, "");
    EXPECT_STREQ(state.algorithm, "");
    EXPECT_STREQ(state.opaque, "");
}

// The searches cover the whole rest of the reply; the first occurrence of
// each directive counts.
TEST(DigestChallenge, DirectivesAreFoundFurtherDownTheReply)
{
    struct Case {
        const char *name, *challenge, *realm, *nonce, *qop, *opaque;
    };
    const Case cases[] = {
        {"nonce in another header",
         "WWW-Authenticate: Digest realm=\"r\"\r\nX-Other: nonce=\"later\"\r\n\r\n", "r", "later",
         "", ""},
        {"qop and opaque in the body",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 30\r\n\r\n"
         "<p>qop=\"auth\" opaque=\"b\"</p>",
         "r", "n", "auth", "b"},
        {"realm in a later header",
         "WWW-Authenticate: Digest nonce=\"n\"\r\nWWW-Authenticate: Basic realm=\"basic\"\r\n",
         "basic", "n", "", ""},
        {"the first occurrence",
         "WWW-Authenticate: Digest realm=\"one\", nonce=\"first\", qop=\"auth\"\r\n"
         "WWW-Authenticate: Digest realm=\"two\", nonce=\"second\", qop=\"auth-int\"\r\n",
         "one", "first", "auth", ""},
        {"inside another name",
         "WWW-Authenticate: Digest xrealm=\"x\", cnonce=\"c\", myqop=\"q\"\r\n", "x", "c", "q", ""},
    };
    // Each directive is a text search over everything after the start, not bounded by the header.
    // Later headers and the body count, and a name inside a longer one, such as cnonce= for nonce
    // or xrealm= for realm, matches.
    for (const Case &c : cases) {
        DigestState state{};
        ASSERT_EQ(parse_challenge(c.challenge, &state), 0) << c.name;
        EXPECT_STREQ(state.realm, c.realm) << c.name;
        EXPECT_STREQ(state.nonce, c.nonce) << c.name;
        EXPECT_STREQ(state.qop, c.qop) << c.name;
        EXPECT_STREQ(state.opaque, c.opaque) << c.name;
    }
}

TEST_F(DigestRun, ALongNonceIsCutAndUsedSoInTheHashAndTheLine)
{
    // The field keeps 127 characters and a terminator, so the 200-character nonce is stored as its
    // first 127.
    const std::string nonce(200, 'n'), kept(127, 'n');
    const std::string challenge =
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"" + nonce + "\", qop=\"auth\"\r\n";
    take(challenge.c_str());
    EXPECT_EQ(std::string(state.nonce), kept);
    EXPECT_EQ(std::string(state.previous_nonce), kept);
    // The reference uses the cut nonce, so the hash is taken over what was stored, not over what
    // was offered.
    const std::string response = reference_response(
        {"", "admin", "r", "secret", kept, "29", "auth", "00000001", "/admin/advanced", ""});
    EXPECT_EQ(next_line(), "Authorization: Digest username=\"admin\",realm=\"r\",nonce=\"" + kept +
                               "\",uri=\"/admin/advanced\",algorithm=\"\",response=\"" + response +
                               "\",qop=auth,nc=00000001,cnonce=\"29\"\r\n");
    // The same 200 characters again are the same (cut) nonce: the count goes on.
    ASSERT_EQ(parse_challenge(challenge.c_str(), &state), 0);
    // The repeated long nonce compares equal after cutting, so the count stays at 1 rather than
    // resetting.
    EXPECT_EQ(state.nonce_count, 1u);
}

TEST(DigestChallenge, ValuesAreCutToTheirFields)
{
    struct Case {
        const char *name, *challenge, *nonce, *qop, *algorithm;
    };
    const Case cases[] = {
        {"long qop and algorithm",
         "realm=\"r\", nonce=\"n\", qop=\"auth,auth-int,token\", algorithm=\"MD5-sess-and-more\"",
         "n", "auth,auth-int,t", "MD5-sess-and-mo"},
        {"long unquoted algorithm",
         "realm=\"r\", nonce=\"n\", algorithm=MD5-sess-and-more, qop=\"auth\"", "n", "auth",
         "MD5-sess-and-mo"},
        {"no closing quote", "realm=\"r\", nonce=\"open-ended", "open-ended", "", ""},
        {"empty values", "realm=\"\", nonce=\"\", qop=\"\", algorithm=\"\"", "", "", ""},
        {"escapes taken as they are", "realm=\"r\", nonce=\"a\\\"b\"", "a\\", "", ""},
    };
    // qop and algorithm keep 15 characters. A missing closing quote takes the rest of the text,
    // and backslashes are not escapes, so the nonce in the last case ends at the first quote after
    // a\.
    for (const Case &c : cases) {
        DigestState state{};
        ASSERT_EQ(parse_challenge(c.challenge, &state), 0) << c.name;
        EXPECT_STREQ(state.nonce, c.nonce) << c.name;
        EXPECT_STREQ(state.qop, c.qop) << c.name;
        EXPECT_STREQ(state.algorithm, c.algorithm) << c.name;
    }
}

// algorithm=MD5 without quotes is taken as a directive of its own only:
// at the start, or after a blank, a comma or a tab, up to the next comma,
// blank, CR, LF or the end. The quoted form, wherever it stands, wins.
TEST(DigestChallenge, AnUnquotedAlgorithmIsTakenAsADirectiveOfItsOwn)
{
    struct Case {
        const char *challenge, *algorithm;
    };
    const Case cases[] = {
        {"realm=\"r\", nonce=\"n\", algorithm=MD5", "MD5"},
        {"realm=\"r\", nonce=\"n\",algorithm=MD5-sess,qop=\"auth\"", "MD5-sess"},
        {"realm=\"r\", nonce=\"n\",\talgorithm=MD5-sess\r\nX: y", "MD5-sess"},
        {"realm=\"r\", nonce=\"n\", algorithm=MD5\nX: y", "MD5"},
        {"realm=\"r\", nonce=\"n\", algorithm=MD5 qop=\"auth\"", "MD5"},
        {"algorithm=md5-sess, realm=\"r\", nonce=\"n\"", "md5-sess"},
        {"realm=\"r\", nonce=\"n\", xalgorithm=MD5-sess", ""},
        {"realm=\"r\", nonce=\"n\", xalgorithm=MD5-sess, algorithm=MD5", "MD5"},
        {"realm=\"r\", nonce=\"n\", algorithm=MD5-sess, x=\"algorithm=\"SHA\"", "SHA"},
        {"realm=\"r\", nonce=\"n\", algorithm=\"MD5\", algorithm=MD5-sess", "MD5"},
        {"realm=\"r\", nonce=\"n\", algorithm=", ""},
    };
    // The quoted form is searched first: in the x="algorithm="SHA" case it is found inside another
    // value, so SHA wins over the unquoted MD5-sess. A bare algorithm= at the end gives empty.
    for (const Case &c : cases) {
        DigestState state{};
        ASSERT_EQ(parse_challenge(c.challenge, &state), 0) << c.challenge;
        EXPECT_STREQ(state.algorithm, c.algorithm) << c.challenge;
    }
}

TEST_F(DigestRun, TheRequestTargetIsCutAt127Characters)
{
    // Without qop the line ends after response, with no nc or cnonce.
    take("realm=\"r\", nonce=\"n\"");
    const std::string target = "/admin/upgrade?tftp://192.168.0.10:69/" + std::string(150, 'f');
    const std::string line = next_line(target.c_str());
    // The target is stored in digest_uri cut to 127 characters, and both the hash and the uri
    // directive use the cut text.
    EXPECT_EQ(std::string(state.digest_uri), target.substr(0, 127));
    const std::string response = reference_response(
        {"", "admin", "r", "secret", "n", "29", "", "", target.substr(0, 127), ""});
    EXPECT_EQ(line, "Authorization: Digest username=\"admin\",realm=\"r\",nonce=\"n\",uri=\"" +
                        target.substr(0, 127) + "\",algorithm=\"\",response=\"" + response +
                        "\"\r\n");
}

// Every field is at its limit: 127 for the texts, 15 for qop and algorithm, a 200-character target
// cut to 127 and the largest count. The 946 bytes are 22 of prefix, 138 for username, 136 each for
// realm and nonce, 134 uri, 28 algorithm, 44 response, 137 opaque, 20 qop, 12 nc, 137 cnonce and 2
// for CR LF.
TEST(DigestLine, EveryFieldAtItsCapacityFillsTheBufferExactly)
{
    DigestState state{};
    std::memset(state.username, 'u', 127);
    std::memset(state.password, 'p', 127);
    std::memset(state.realm, 'r', 127);
    std::memset(state.nonce, 'n', 127);
    std::memset(state.cnonce, 'c', 127);
    std::memset(state.opaque, 'o', 127);
    std::memset(state.qop, 'q', 15);
    std::memset(state.algorithm, 'a', 15);
    state.nonce_count = 0xFFFFFFFFu;
    constexpr size_t kGuard = 32;
    char buffer[kAuthorizationCapacity + kGuard];
    std::memset(buffer, 0x5A, sizeof buffer);
    const int n = build_authorization(&state, std::string(200, '/').c_str(), buffer);
    EXPECT_EQ(n, 946);
    EXPECT_EQ(buffer[945], '\n');
    EXPECT_EQ(buffer[946], '\0');
    // The guard bytes after kAuthorizationCapacity must keep 0x5A, so the builder writes nothing
    // beyond its capacity even with every field full.
    for (size_t i = kAuthorizationCapacity; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 0x5A) << "guard byte " << i - kAuthorizationCapacity;
    const std::string response =
        reference_response({std::string(15, 'a'), std::string(127, 'u'), std::string(127, 'r'),
                            std::string(127, 'p'), std::string(127, 'n'), std::string(127, 'c'),
                            std::string(15, 'q'), "ffffffff", std::string(127, '/'), ""});
    EXPECT_EQ(std::string(buffer, 946),
              "Authorization: Digest username=\"" + std::string(127, 'u') + "\",realm=\"" +
                  std::string(127, 'r') + "\",nonce=\"" + std::string(127, 'n') + "\",uri=\"" +
                  std::string(127, '/') + "\",algorithm=\"" + std::string(15, 'a') +
                  "\",response=\"" + response + "\",opaque=\"" + std::string(127, 'o') +
                  "\",qop=" + std::string(15, 'q') + ",nc=ffffffff,cnonce=\"" +
                  std::string(127, 'c') + "\"\r\n");
}

}  // namespace
