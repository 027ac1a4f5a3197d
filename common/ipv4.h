// common/ipv4.h: the one reader of dotted IPv4 text shared by nuv-fleet,
// the device simulator and the platform's host lookup. (The address
// screen's device address parser, app/device_address.cpp, has rules of its
// own and does not use it.)
#pragma once

#include <cstdint>
#include <string_view>

// Reads exactly "a.b.c.d": four decimal numbers 0 to 255, each of one to
// three digits with no leading zero (which some readers take for octal),
// no sign, no blank, nothing before or after. On success sets `address`
// (host byte order, `a` in the top byte) and returns true; otherwise
// leaves it alone and returns false.
bool parse_ipv4(std::string_view text, uint32_t &address);
