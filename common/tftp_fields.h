// common/tftp_fields.h: the zero-terminated text fields of a TFTP packet
// (file name, mode, option names and values, error message), read inside
// the datagram's bounds. Written once for the simulated device's log, the
// LAN tests' wire watcher and the benchmarks' bare server. The upgrader's
// own request reader (tftp/options.cpp) reads the datagram in place,
// copying nothing, and stays apart.
//
// Pure: a reader looks only at the `length` bytes it is given, and a text
// cut short by the datagram's end is handed back as it came, so a caller
// that records what crossed the wire can keep it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Name and value of each option, in the order they came (RFC 2347).
using TftpOptionList = std::vector<std::pair<std::string, std::string>>;

// Reads the text at `at` (at most `length`) of `packet` into `text`. True
// when its zero byte was found: `at` is then past it. False when the
// datagram ends first: `text` holds the bytes up to the end and `at` is
// `length`.
bool read_tftp_text(const unsigned char *packet, size_t length, size_t &at, std::string &text);

// Appends the name/value pairs from `at` to the end of `packet` to
// `options`. A pair cut short by the end is appended as far as it came (a
// name without its value gets an empty one) and ends the reading. True when
// every pair was whole, so a caller can tell a cut last pair from one that
// is merely empty.
bool read_tftp_options(const unsigned char *packet, size_t length, size_t at,
                       TftpOptionList &options);
