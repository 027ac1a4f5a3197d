// tools/rc/rc_syntax.cpp: the Win32 names a resource script may use
// without its headers, character classes, tokens as messages name them,
// and the record of the first fault.
#include "tools/rc/rc_syntax.h"

#include "common/ascii.h"

namespace rc {

namespace {

struct NamedValue {
    std::string_view name;
    uint32_t value;
};

// The values are Win32's own; the <windows.h> a script includes is skipped,
// so these are all the names it gets from there.
constexpr NamedValue win32_names[] = {
    {"WS_OVERLAPPED", 0x00000000},
    {"WS_POPUP", 0x80000000},
    {"WS_CHILD", 0x40000000},
    {"WS_VISIBLE", 0x10000000},
    {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000},
    {"WS_CLIPCHILDREN", 0x02000000},
    {"WS_CAPTION", 0x00C00000},
    {"WS_BORDER", 0x00800000},
    {"WS_DLGFRAME", 0x00400000},
    {"WS_VSCROLL", 0x00200000},
    {"WS_HSCROLL", 0x00100000},
    {"WS_SYSMENU", 0x00080000},
    {"WS_THICKFRAME", 0x00040000},
    {"WS_GROUP", 0x00020000},
    {"WS_TABSTOP", 0x00010000},
    {"WS_MINIMIZEBOX", 0x00020000},
    {"WS_MAXIMIZEBOX", 0x00010000},
    {"WS_EX_DLGMODALFRAME", 0x00000001},
    {"WS_EX_NOPARENTNOTIFY", 0x00000004},
    {"WS_EX_TOPMOST", 0x00000008},
    {"WS_EX_ACCEPTFILES", 0x00000010},
    {"WS_EX_TRANSPARENT", 0x00000020},
    {"WS_EX_TOOLWINDOW", 0x00000080},
    {"WS_EX_WINDOWEDGE", 0x00000100},
    {"WS_EX_CLIENTEDGE", 0x00000200},
    {"WS_EX_CONTEXTHELP", 0x00000400},
    {"WS_EX_CONTROLPARENT", 0x00010000},
    {"WS_EX_STATICEDGE", 0x00020000},
    {"WS_EX_APPWINDOW", 0x00040000},
    {"DS_3DLOOK", 0x0004},
    {"DS_FIXEDSYS", 0x0008},
    {"DS_SETFONT", 0x0040},
    {"DS_MODALFRAME", 0x0080},
    {"DS_SETFOREGROUND", 0x0200},
    {"DS_CONTROL", 0x0400},
    {"DS_CENTER", 0x0800},
    {"DS_SHELLFONT", 0x0048},
    {"BS_PUSHBUTTON", 0x0000},
    {"BS_DEFPUSHBUTTON", 0x0001},
    {"BS_GROUPBOX", 0x0007},
    {"ES_LEFT", 0x0000},
    {"ES_CENTER", 0x0001},
    {"ES_RIGHT", 0x0002},
    {"ES_MULTILINE", 0x0004},
    {"ES_PASSWORD", 0x0020},
    {"ES_AUTOVSCROLL", 0x0040},
    {"ES_AUTOHSCROLL", 0x0080},
    {"ES_READONLY", 0x0800},
    {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},
    {"SS_LEFT", 0x0000},
    {"SS_CENTER", 0x0001},
    {"SS_RIGHT", 0x0002},
    {"SS_ICON", 0x0003},
    {"SS_NOPREFIX", 0x0080},
    {"SS_CENTERIMAGE", 0x0200},
    {"SS_SUNKEN", 0x1000},
    {"CBS_SIMPLE", 0x0001},
    {"CBS_DROPDOWN", 0x0002},
    {"CBS_DROPDOWNLIST", 0x0003},
    {"CBS_AUTOHSCROLL", 0x0040},
    {"CBS_SORT", 0x0100},
    {"PBS_SMOOTH", 0x01},
    {"IDOK", 1},
    {"IDCANCEL", 2},
    {"IDABORT", 3},
    {"IDRETRY", 4},
    {"IDIGNORE", 5},
    {"IDYES", 6},
    {"IDNO", 7},
    {"IDC_STATIC", 0xFFFFFFFF},
    {"LANG_NEUTRAL", 0},
    {"LANG_ENGLISH", 9},
    {"SUBLANG_NEUTRAL", 0},
    {"SUBLANG_DEFAULT", 1},
    {"SUBLANG_ENGLISH_US", 1},
};

}  // namespace

// A linear search in which names compare exactly, so ws_child or Ws_Child is not found.
bool win32_value(std::string_view name, uint32_t &value)
{
    for (const NamedValue &n : win32_names) {
        if (n.name == name) {
            value = n.value;
            return true;
        }
    }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters and underscore only, so no byte above 0x7f is part of a name.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// "2X" and the empty string fail, while "_X2" passes.
bool is_macro_name(std::string_view s)
{
    if (s.empty() || !is_name_start(s[0]))
        return false;
    for (char c : s) {
        if (!is_name_char(c))
            return false;
    }
    return true;
}

// Bytes from 0x20 to 0x7e are kept, and any other byte becomes \x with two lower-case hex digits,
// so a tab shows as \x09 and byte 0xC3 as \xc3. The cast makes bytes above 0x7f compare as 128 to
// 255 instead of negative values.
std::string printable(std::string_view s)
{
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex_digit_lower(u >> 4);
            out += hex_digit_lower(u);
        }
    }
    return out;
}

// Returns a reference into tokens, valid while the vector is unchanged. At the end token pos stays
// put, so readers that keep asking get the end again instead of reading past the list.
const Token &take_token(const std::vector<Token> &tokens, size_t &pos)
{
    const Token &t = tokens[pos];
    if (t.kind != Token::end)
        ++pos;
    return t;
}

namespace {

// Appended piece by piece: GCC 12 at -O3 takes `"'" + text + "'"` for an
// overlapping copy (-Wrestrict) once this is inlined.
std::string quoted(char open, const std::string &text, const char *close)
{
    std::string out(1, open);
    out += text;
    out += close;
    return out;
}

}  // namespace

// A string is cut to its first 24 bytes, with ... added before the closing quote, so a 30-byte
// string shows 24 bytes and then ...". Names and numbers are returned as spelled, without
// printable.
std::string describe(const Token &t)
{
    switch (t.kind) {
    case Token::end: return "end of file";
    case Token::string:
        return quoted('"', printable(t.text.substr(0, 24)), t.text.size() > 24 ? "...\"" : "\"");
    case Token::punct: return quoted('\'', printable(t.text), "'");
    default: return t.text;
    }
}

bool is_punct(const Token &t, std::string_view p) { return t.kind == Token::punct && t.text == p; }

// Case-insensitive, so begin and Begin both match BEGIN.
bool is_word(const Token &t, std::string_view w)
{
    return t.kind == Token::name && ascii_equal_ignoring_case(t.text, w);
}

bool is_begin(const Token &t) { return is_word(t, "BEGIN") || is_punct(t, "{"); }

bool is_end(const Token &t) { return is_word(t, "END") || is_punct(t, "}"); }

// Returns the index that tokens keep in their file field; fail looks the name up by it.
int Diagnostics::add_file(const std::string &name)
{
    files_.push_back(name);
    return static_cast<int>(files_.size() - 1);
}

// Later faults are dropped once one is stored. It always returns false, so callers can write
// return diag.fail(...), and the message reads like upgrader.rc:12: what.
bool Diagnostics::fail(int file, int line, const std::string &what)
{
    if (error.empty())
        error = files_[static_cast<size_t>(file)] + ":" + std::to_string(line) + ": " + what;
    return false;
}

// For faults with no position, such as a bad -D name.
bool Diagnostics::fail_plain(const std::string &what)
{
    if (error.empty())
        error = what;
    return false;
}

}  // namespace rc
