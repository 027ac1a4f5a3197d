// tools/rc/rc_lexer.cpp: the resource compiler's lexer.
#include "tools/rc/rc_lexer.h"

#include <string_view>
#include <utility>

#include "common/ascii.h"

namespace rc {

namespace {

// "||" is matched as one token before the single '|'. Pairs not listed, such as "<<", come out as
// two single-character tokens.
constexpr std::string_view two_char_puncts[] = {"&&", "||", "==", "!=", "<=", ">="};

struct Escape {
    char letter;
    char value;
};

constexpr Escape escapes[] = {
    {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'a', '\a'}, {'\\', '\\'}, {'"', '"'}, {'\'', '\''},
};

}  // namespace

Lexer::Lexer(std::string text, int file, Diagnostics &diag)
    : text_(std::move(text)), file_(file), diag_(&diag)
{}

// The position flags describe the gap before this token and are cleared once copied. The call
// returns false only when skip_blanks fails on an unterminated comment. At the end of the text, or
// at a line break in line mode, t stays as the freshly reset Token.
bool Lexer::next(Token &t, bool lenient, bool in_line)
{
    if (!skip_blanks(in_line))
        return false;
    t = Token{};
    t.file = file_;
    t.line = line_;
    t.spaced = spaced_;
    t.first = line_start_;
    spaced_ = false;
    line_start_ = false;
    if (!more()) {
        // The end is on the last line, not on the empty one after it.
        if (!in_line && line_ > 1 && text_.back() == '\n')
            t.line = line_ - 1;
        return true;
    }
    // In line mode the newline is not consumed. Further in_line calls keep returning at it, and
    // only a call with in_line false moves past it.
    if (in_line && peek() == '\n')
        return true;
    char c = peek();
    if (is_name_start(c))
        return name(t, lenient);
    if (is_digit(c))
        return number(t);
    if (c == '"')
        return string(t, lenient);
    return punct(t);
}

// The name bypasses string, so a backslash in "res\new.h" stays in the name. The name must close
// on the same line as its opener.
bool Lexer::header_name(std::string &name, char &delimiter, int &line)
{
    if (!skip_blanks(true))
        return false;
    line = line_;
    // At the end of the text the delimiter is '\0', which fails the check below.
    delimiter = more() ? peek() : '\0';
    if (delimiter != '"' && delimiter != '<')
        return diag_->fail(file_, line_, "#include expects \"file\" or <file>");
    char closer = delimiter == '<' ? '>' : '"';
    size_t start = ++pos_;
    while (more() && peek() != closer && peek() != '\n')
        ++pos_;
    if (!more() || peek() != closer)
        return diag_->fail(file_, line_, "unterminated #include name");
    name = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
}

// Any whitespace or comment sets spaced_, and a counted newline also sets line_start_. A line
// comment stops before its newline, so that newline is still counted or, in line mode, ends the
// directive.
bool Lexer::skip_blanks(bool in_line)
{
    while (more()) {
        char c = peek();
        if (c == '\n') {
            if (in_line)
                return true;
            ++line_;
            line_start_ = true;
        } else if (c == '/' && peek(1) == '/') {
            while (more() && peek() != '\n')
                ++pos_;
            spaced_ = true;
            continue;
        } else if (c == '/' && peek(1) == '*') {
            if (!skip_block_comment())
                return false;
            continue;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
            return true;
        }
        spaced_ = true;
        ++pos_;
    }
    return true;
}

// The opening line is kept so that an unterminated comment is reported where it began. Newlines
// inside the comment are counted but never end a directive, even in line mode.
bool Lexer::skip_block_comment()
{
    int start = line_;
    pos_ += 2;
    while (more() && !(peek() == '*' && peek(1) == '/')) {
        if (peek() == '\n')
            ++line_;
        ++pos_;
    }
    if (!more())
        return diag_->fail(file_, start, "unterminated comment");
    pos_ += 2;
    spaced_ = true;
    return true;
}

bool Lexer::name(Token &t, bool lenient)
{
    size_t start = pos_;
    while (more() && is_name_char(peek()))
        ++pos_;
    t.text = text_.substr(start, pos_ - start);
    // The L must touch the quote: L "x" lexes as the name L and then a string. For L"x", string
    // clears the text "L" and reads x.
    if (t.text == "L" && immediately('"'))
        return string(t, lenient);  // a wide string: the same text for us
    t.kind = Token::name;
    return true;
}

// Digits and any letters stuck to them, checked where a number is used,
// so that skipped text and file names never trip over them.
bool Lexer::number(Token &t)
{
    // Every name character is consumed, so "0x1F", "10L" and "12abc" each become one token.
    size_t start = pos_;
    while (more() && is_name_char(peek()))
        ++pos_;
    t.kind = Token::number;
    t.text = text_.substr(start, pos_ - start);
    return true;
}

bool Lexer::string(Token &t, bool lenient)
{
    ++pos_;
    t.kind = Token::string;
    t.text.clear();
    // Strings end at a line break. Inside a string a doubled quote stands for one quote: "a""b"
    // reads as a"b. The second quote is skipped, and the first falls through to be appended.
    while (more() && peek() != '\n') {
        char c = text_[pos_++];
        if (c == '"' && !immediately('"'))
            return true;
        if (c == '"')
            ++pos_;  // "" stands for one quote
        if (c == '\\')
            escape(t.text);
        else
            t.text += c;
    }
    // In lenient mode an unterminated string is accepted with the text read so far.
    return lenient || diag_->fail(file_, t.line, "unterminated string");
}

// An escape the script does not mean as one (a path's "res\app.ico")
// is kept as written.
void Lexer::escape(std::string &out)
{
    // On entry pos_ stands just past the backslash. An unknown escape such as \d appends a
    // backslash only, and the d is then read as an ordinary character.
    char e = peek();
    for (const Escape &x : escapes) {
        if (more() && x.letter == e) {
            out += x.value;
            ++pos_;
            return;
        }
    }
    // \x counts as hex only when a hex digit follows; otherwise the backslash is kept and x is
    // read as text. \x41 yields the byte 0x41, from at most two hex digits; octal takes up to
    // three digits.
    if ((e == 'x' || e == 'X') && digit_value(peek(1), 16) >= 0) {
        ++pos_;
        out += static_cast<char>(digits(16, 2));
    } else if (digit_value(e, 8) >= 0) {
        out += static_cast<char>(digits(8, 3));
    } else {
        out += '\\';
    }
}

unsigned Lexer::digits(unsigned base, int most)
{
    unsigned v = 0;
    for (int i = 0; i < most && more() && digit_value(peek(), base) >= 0; ++i)
        v = v * base + static_cast<unsigned>(digit_value(text_[pos_++], base));
    // The result is kept to one byte: \777 is 511, which becomes 0xFF.
    return v & 0xFF;
}

bool Lexer::punct(Token &t)
{
    t.kind = Token::punct;
    for (std::string_view p : two_char_puncts) {
        if (peek() == p[0] && peek(1) == p[1]) {
            t.text = std::string(p);
            pos_ += 2;
            return true;
        }
    }
    // Any other character becomes a one-character token, even one no grammar uses; the parser
    // reports it where it appears.
    t.text = std::string(1, text_[pos_++]);
    return true;
}

}  // namespace rc
