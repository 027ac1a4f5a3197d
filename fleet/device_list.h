// fleet/device_list.h: the list of devices nuv-fleet works through,
// read from a plain text or CSV file.
//
// One device a line: its IPv4 address and, optionally, the administrator
// password, separated by a comma or by blanks. A field may stand in double
// quotes, with "" for a quote inside (a password with a blank or a comma,
// or that starts with '#', must be quoted). Outside quotes a '#' where a
// field could start (the line's start, after a blank or a comma) starts a
// comment; inside a field it is part of it. Blank and comment lines are
// skipped.
//
// The lists a spreadsheet writes are lists too: a UTF-8 byte-order mark
// before the first line is passed over, and a first line one of whose
// fields is "address" (any case) names the columns: the address is taken
// from that column and the password from one named "password", in any
// order; other columns are left alone (so nuv-fleet's own CSV reports are
// lists). A header whose cells stand between ';' or tabs sets that
// separator for the whole file. UTF-16 with its byte-order mark is read as
// UTF-8 (utf16_text.h); lines end at CR LF, LF or a lone CR.
//
// A problem never shows a password: an address field that holds no
// address is shown up to its first letter or sign, the rest as "***".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fleet {

struct DeviceEntry {
    int line = 0;  // in the file, from 1
    std::string address;
    bool has_password = false;
    std::string password;
};

struct DeviceList {
    std::vector<DeviceEntry> devices;
    std::vector<std::string> problems;  // "FILE:LINE: why", in line order
};

// The password box of the program takes at most this many characters.
constexpr std::size_t kPasswordLimit = 126;
constexpr std::size_t kLineLimit = 4096;
// A list is at most this long: thousands of devices; more is no list.
constexpr std::size_t kListLimit = 1 << 20;

// Reads the list from `text`; `name` is the file's name for the problems.
// The list is usable only when `problems` is empty.
DeviceList parse_device_list(std::string_view text, const std::string &name);

// Reads the file at `path`, or standard input for "-". Only a regular file
// (or what standard input holds) of at most kListLimit bytes is read: a
// device, a FIFO, a folder or a longer file is one problem, found at once.
DeviceList read_device_list(const std::string &path);

// Whether `text` is a dotted IPv4 address a device can have: four decimal
// numbers 0-255 without leading zeros, not 0.x.x.x, multicast or broadcast.
// `why` says what is wrong otherwise.
bool is_device_address(std::string_view text, std::string &why);

}  // namespace fleet
