// simulator/option_setters.h: the setters of the simulated device's
// command-line options, one per way of reading a value, that the option
// table in options.cpp names. A setter returns an error text, or nullptr
// when the value was taken.
#pragma once

#include <cstdio>
#include <cstring>

#include "simulator/options.h"

namespace sim {

// Readers of a value, shared by the setters.
bool parse_number(const char *text, long low, long high, long &out);
// Quotes and line breaks would let a value break out of its header field.
bool fits_header(const char *text);
int label_index(const char *name);
// Seconds with an optional fraction, so tests can make a flash short.
bool parse_seconds(const char *text, double low, double high, double &out);

// Generic setters: each stores into the field that its template arguments
// lead to, a path of members from Options (&Options::tftp, &TftpOptions::tries).
template <auto... Path> auto &field(Options &o) { return (o.*....*Path); }

// A count without a real upper bound goes up to this; its message names only the low end.
constexpr long kUnbounded = 1000000;

// The message of a number outside Low to High, made once per range.
template <long Low, long High> const char *range_text()
{
    static char text[48];
    if (High == kUnbounded)
        std::snprintf(text, sizeof text, "must be a number from %ld", Low);
    else
        std::snprintf(text, sizeof text, "must be a number from %ld to %ld", Low, High);
    return text;
}

template <long Low, long High, auto... Path> const char *set_number(Options &o, const char *v)
{
    return parse_number(v, Low, High, field<Path...>(o)) ? nullptr : range_text<Low, High>();
}

template <auto... Path> const char *set_flag(Options &o, const char *)
{
    field<Path...>(o) = true;
    return nullptr;
}

template <auto... Path> const char *set_file(Options &o, const char *v)
{
    if (*v == '\0')
        return "must name a file";
    field<Path...>(o) = v;
    return nullptr;
}

template <auto... Path> const char *set_header_text(Options &o, const char *v)
{
    if (!fits_header(v))
        return "must not contain quotes or line breaks";
    field<Path...>(o) = v;
    return nullptr;
}

template <int Label> const char *set_label(Options &o, const char *v)
{
    if (std::strchr(v, '<') != nullptr)
        return "must not contain '<' (it would end the value)";
    o.page.values[Label] = v;
    return nullptr;
}

// A block number of a fault: 0 (the OACK) up to the last block TFTP can count.
template <long TftpOptions::*Field, long Low> const char *set_block(Options &o, const char *v)
{
    if (!parse_number(v, Low, 65535, o.tftp.*Field))
        return Low == 0 ? "must be a block number from 0 (the OACK) to 65535"
                        : "must be a block number from 1 to 65535";
    return nullptr;
}

// The setters of the options that read their value their own way.
const char *set_address(Options &o, const char *v);
const char *set_port(Options &o, const char *v);
const char *set_omit(Options &o, const char *v);
const char *set_password(Options &o, const char *v);
const char *set_qop(Options &o, const char *v);
const char *set_algorithm(Options &o, const char *v);
const char *set_opaque(Options &o, const char *v);
const char *set_nonce(Options &o, const char *v);
const char *set_nonce_change(Options &o, const char *v);
const char *set_http_version(Options &o, const char *v);
const char *set_bad_challenge(Options &o, const char *v);
const char *set_nul_in_reply(Options &o, const char *v);
const char *set_flash_seconds(Options &o, const char *v);
const char *set_report_version(Options &o, const char *v);
const char *set_tftp_command(Options &o, const char *v);
const char *set_lose_acks(Options &o, const char *v);
const char *set_seed(Options &o, const char *v);

}  // namespace sim
