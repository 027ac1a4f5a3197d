// fleet/windows/text_wide.cpp: MultiByteToWideChar and the other way, and
// FormatMessage.
#include "fleet/windows/text_wide.h"

namespace fleet {

std::wstring wide_text(std::string_view text)
{
    // An empty text is returned at once, because MultiByteToWideChar refuses a length of zero.
    if (text.empty())
        return std::wstring();
    // The first call, with no buffer, only counts the UTF-16 units needed; a count of 0 means the
    // call failed, and the result is then empty.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
    return wide;
}

std::string narrow_text(std::wstring_view text)
{
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                            size, nullptr, nullptr);
    return narrow;
}

std::string system_message(DWORD code)
{
    wchar_t *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call writes a pointer to a buffer it allocated into
    // `text`, hence the cast of &text and the LocalFree below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n > 0 ? narrow_text(std::wstring_view(text, n)) : std::string();
    if (text != nullptr)
        LocalFree(text);
    // Trailing line breaks, spaces and full stops are trimmed, so "Access is denied.\r\n" becomes
    // "Access is denied" and fits inside a sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // A code the system has no words for becomes, for example, "error 1234".
    if (message.empty())
        message = "error " + std::to_string(code);
    return message;
}

}  // namespace fleet
