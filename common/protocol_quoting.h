// common/protocol_quoting.h: the texts of the automation protocol, quoted and
// unquoted: one spelling for the script front end that writes and reads
// them and for the programs that drive it.
//
// A text stands in double quotes; `\\` `\"` `\r` `\n` `\t` stand for
// themselves and `\xHH` (two digits, either case) for any byte. Written
// texts escape every byte outside 0x20..0x7E, in upper-case hex.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string protocol_quote(std::string_view text);

// Reads the quoted text that starts at `at` (its opening quote) into
// `out`; `at` then stands just past the closing quote. On a malformed
// text returns false, says why in `why` ("unterminated text", ...) and
// leaves `at` alone.
bool protocol_unquote(std::string_view line, std::size_t &at, std::string &out, std::string &why);
