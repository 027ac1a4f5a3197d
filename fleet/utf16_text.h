// fleet/utf16_text.h: a file saved as "Unicode" by Windows editors and
// spreadsheets (UTF-16 with a byte-order mark, either byte order) read as
// the UTF-8 the rest of nuv-fleet reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fleet {

enum class Utf16Kind {
    none,           // no UTF-16 byte-order mark at the start
    little_endian,  // FF FE
    big_endian,     // FE FF
};

// Which UTF-16 byte-order mark `bytes` starts with, if any.
Utf16Kind utf16_kind(std::string_view bytes);

// The text after the byte-order mark as UTF-8 (the mark itself left out).
// False when it is not well-formed UTF-16: an odd number of bytes, or a
// surrogate without its pair; `bad_at` is then the byte offset of the
// fault in `bytes`.
bool utf16_to_utf8(std::string_view bytes, Utf16Kind kind, std::string &out, std::size_t &bad_at);

}  // namespace fleet
