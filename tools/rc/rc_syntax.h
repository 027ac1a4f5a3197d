// tools/rc/rc_syntax.h: what the resource compiler's lexer, preprocessor
// and parser share: tokens and where they came from, the Win32 names a
// script may use without its headers, and the first fault found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rc {

// Style bits the parser adds itself, as the resource compiler does.
constexpr uint32_t ws_popup = 0x80000000;
constexpr uint32_t ws_child = 0x40000000;
constexpr uint32_t ws_visible = 0x10000000;
constexpr uint32_t ws_caption = 0x00C00000;
constexpr uint32_t ws_border = 0x00800000;
constexpr uint32_t ws_sysmenu = 0x00080000;
constexpr uint32_t ws_group = 0x00020000;
constexpr uint32_t ws_tabstop = 0x00010000;
constexpr uint32_t ds_setfont = 0x0040;

// The value of a Win32 name (WS_CHILD, IDOK, ...); false for any other.
bool win32_value(std::string_view name, uint32_t &value);

bool is_digit(char c);
bool is_name_start(char c);
bool is_name_char(char c);
bool is_macro_name(std::string_view s);

// Bytes as they may be shown in a message: the input can hold anything.
std::string printable(std::string_view s);

struct Token {
    enum Kind { name, number, string, punct, end };
    Kind kind = end;
    std::string text;  // the spelling; a string's decoded contents
    int file = 0;
    int line = 1;
    bool spaced = true;  // blank or a line break before it: unquoted file names end there
    bool first = false;  // first on its line, where a directive may begin
};

// The token at `pos`, and `pos` moved past it; never past the end token
// that closes every list of tokens.
const Token &take_token(const std::vector<Token> &tokens, size_t &pos);

// A token as a message names it: "end of file", "\"text\"", ','.
std::string describe(const Token &t);
bool is_punct(const Token &t, std::string_view p);
// Resource-script keywords and class names ignore case, as the resource
// compiler does; the Win32 names, being C macros, do not.
bool is_word(const Token &t, std::string_view w);
bool is_begin(const Token &t);  // BEGIN or {
bool is_end(const Token &t);    // END or }

// Keeps the first fault only: later ones are usually its echoes.
class Diagnostics {
public:
    int add_file(const std::string &name);
    bool fail(int file, int line, const std::string &what);
    bool fail(const Token &t, const std::string &what) { return fail(t.file, t.line, what); }
    bool fail_plain(const std::string &what);

    std::string error;

private:
    std::vector<std::string> files_;
};

}  // namespace rc
