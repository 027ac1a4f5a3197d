// fleet/windows/text_wide.h: nuv-fleet's texts are UTF-8 throughout, as on
// Linux; Windows' own calls take UTF-16. These convert at that border, and
// say a Windows error in words.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace fleet {

// UTF-8 to UTF-16; a byte that is no UTF-8 becomes U+FFFD.
std::wstring wide_text(std::string_view text);
// UTF-16 to UTF-8.
std::string narrow_text(std::wstring_view text);
// The system's words for error `code`, without the line break it ends with.
std::string system_message(DWORD code);

}  // namespace fleet
