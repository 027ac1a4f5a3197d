// simulator/option_setters.cpp: the setters of the simulated
// device's options that read their value their own way.
#include "simulator/option_setters.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "simulator/fetch_command.h"

namespace sim {

// Accepts only a whole decimal text inside low..high and writes out only on success, so a rejected
// value leaves the option as it was. For example, "70000" for the port fails the range, and "12x"
// fails because end stops at the 'x'.
bool parse_number(const char *text, long low, long high, long &out)
{
    // An empty text makes strtol return 0 with end still at the start, which would pass the end
    // check, so it is refused first.
    if (*text == '\0')
        return false;
    // strtol sets errno only on overflow, so it is cleared first to tell an out-of-range text from
    // a leftover error.
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Quotes and line breaks would let a value break out of its header field.
bool fits_header(const char *text) { return std::strpbrk(text, "\"\r\n") == nullptr; }

// The position found in kLabelNames is also the index into PageOptions values and omitted; an
// unknown name gives -1, which the callers turn into their error text.
int label_index(const char *name)
{
    for (int i = 0; i < kLabelCount; ++i)
        if (std::strcmp(name, kLabelNames[i]) == 0)
            return i;
    return -1;
}

const char *set_address(Options &o, const char *v)
{
    // The text form is stored only after parse_ipv4 accepts it.
    if (!parse_ipv4(v, o.address_host))
        return "is not a dotted IPv4 address";
    o.address = v;
    return nullptr;
}

const char *set_port(Options &o, const char *v)
{
    long port = 0;
    if (!parse_number(v, 0, 65535, port))
        return "must be a number from 0 to 65535";
    o.port = static_cast<uint16_t>(port);
    return nullptr;
}

// The option may be repeated: each call marks one more label as left out, and nothing unmarks one.
const char *set_omit(Options &o, const char *v)
{
    int index = label_index(v);
    if (index < 0)
        return "must be product-name, mac-address, software-version, hardware-version or "
               "serial-number";
    o.page.omitted[index] = true;
    return nullptr;
}

// A password is the only thing that turns digest on, so an empty one is refused rather than
// enabling digest with no secret.
const char *set_password(Options &o, const char *v)
{
    if (*v == '\0')
        return "must not be empty (leave it out for an unprotected device)";
    o.digest.password = v;
    o.digest.enabled = true;
    return nullptr;
}

const char *set_qop(Options &o, const char *v)
{
    if (!fits_header(v) || *v == '\0')
        return "must be a non-empty text without quotes or line breaks";
    o.digest.qop = v;
    o.digest.has_qop = true;
    return nullptr;
}

// Besides the header checks, a space or comma is refused so the value stays one token, since it is
// written verbatim into the challenge.
const char *set_algorithm(Options &o, const char *v)
{
    if (!fits_header(v) || *v == '\0' || std::strpbrk(v, " ,") != nullptr)
        return "must be a non-empty token such as MD5 or MD5-sess";
    o.digest.algorithm = v;
    o.digest.has_algorithm = true;
    return nullptr;
}

const char *set_opaque(Options &o, const char *v)
{
    if (!fits_header(v))
        return "must not contain quotes or line breaks";
    o.digest.opaque = v;
    o.digest.has_opaque = true;
    return nullptr;
}

// A comma is refused on top of the header checks; an empty value is refused here, while leaving
// the option out lets a nonce be made up.
const char *set_nonce(Options &o, const char *v)
{
    if (!fits_header(v) || *v == '\0' || std::strchr(v, ',') != nullptr)
        return "must be a non-empty text without quotes, commas or line breaks";
    o.digest.first_nonce = v;
    return nullptr;
}

// "requests:" is 9 characters, and the count after it is parsed straight into nonce_requests;
// "requests:3" stores 3, while "requests:0" fails the range and leaves both fields unchanged.
const char *set_nonce_change(Options &o, const char *v)
{
    DigestOptions &d = o.digest;
    if (std::strcmp(v, "never") == 0) {
        d.nonce_change = NonceChange::never;
    } else if (std::strcmp(v, "challenge") == 0) {
        d.nonce_change = NonceChange::every_challenge;
    } else if (std::strcmp(v, "flash") == 0) {
        d.nonce_change = NonceChange::after_flash;
    } else if (std::strncmp(v, "requests:", 9) == 0 &&
               parse_number(v + 9, 1, 1000000, d.nonce_requests)) {
        d.nonce_change = NonceChange::after_requests;
    } else {
        return "must be never, challenge, requests:N (N from 1) or flash";
    }
    return nullptr;
}

const char *set_http_version(Options &o, const char *v)
{
    if (*v == '\0' || std::strpbrk(v, " \r\n") != nullptr)
        return "must be one token such as HTTP/1.0";
    o.faults.http_version = v;
    return nullptr;
}

const char *set_bad_challenge(Options &o, const char *v)
{
    if (std::strcmp(v, "no-header") == 0) {
        o.faults.bad_challenge = BadChallenge::no_header;
    } else if (std::strcmp(v, "no-nonce") == 0) {
        o.faults.bad_challenge = BadChallenge::no_nonce;
    } else {
        return "must be no-header or no-nonce";
    }
    return nullptr;
}

// "head" maps to kNulInHead, which equals kLabelCount and so lies just past the label indices 0 to
// 4 that a label name maps to.
const char *set_nul_in_reply(Options &o, const char *v)
{
    if (std::strcmp(v, "head") == 0) {
        o.faults.nul_in_reply = kNulInHead;
        return nullptr;
    }
    int index = label_index(v);
    if (index < 0)
        return "must be head, product-name, mac-address, software-version, hardware-version or "
               "serial-number";
    o.faults.nul_in_reply = index;
    return nullptr;
}

// Seconds with an optional fraction, so tests can make a flash short.
bool parse_seconds(const char *text, double low, double high, double &out)
{
    // An empty text would give 0 with no characters used, so it is refused before strtod.
    if (*text == '\0')
        return false;
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(text, &end);
    // The negated range test also rejects NaN, which strtod accepts as text and which compares
    // false with every bound; "0.5" passes, while "inf" fails the high end.
    if (errno != 0 || *end != '\0' || !(value >= low && value <= high))
        return false;
    out = value;
    return true;
}

const char *set_flash_seconds(Options &o, const char *v)
{
    if (!parse_seconds(v, 0, 3600, o.tftp.flash_seconds))
        return "must be a number of seconds from 0 to 3600";
    return nullptr;
}

const char *set_report_version(Options &o, const char *v)
{
    if (std::strchr(v, '<') != nullptr)
        return "must not contain '<' (it would end the value)";
    o.tftp.report_version = v;
    o.tftp.has_report_version = true;
    return nullptr;
}

const char *set_tftp_command(Options &o, const char *v)
{
    // check_command_template returns a reason or nullptr, and its reason is passed on unchanged as
    // this setter's error.
    if (const char *why = check_command_template(v))
        return why;
    o.tftp.command = v;
    return nullptr;
}

const char *set_lose_acks(Options &o, const char *v)
{
    if (!parse_number(v, 0, 100, o.tftp.lose_acks_percent))
        return "must be a percentage from 0 to 100";
    return nullptr;
}

const char *set_seed(Options &o, const char *v)
{
    long seed = 0;
    // The range keeps the value non-negative, so the cast to unsigned long does not change it.
    if (!parse_number(v, 0, 2147483647, seed))
        return "must be a number from 0 to 2147483647";
    o.tftp.seed = static_cast<unsigned long>(seed);
    return nullptr;
}

}  // namespace sim
