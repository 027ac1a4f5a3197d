// tests/wine/driver_io.cpp: the Wine driver's line protocol (replies,
// quoting, command words) and its messages to another process's windows.
#include "tests/wine/driver_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Maps the letter after a backslash inside a quoted word; any other letter makes the word fail,
// and the \xHH form that print_quoted writes is not read back.
bool unescape(char c, char &out)
{
    switch (c) {
    case '\\': out = '\\'; return true;
    case '"': out = '"'; return true;
    case 'r': out = '\r'; return true;
    case 'n': out = '\n'; return true;
    case 't': out = '\t'; return true;
    default: return false;
    }
}

// Reads one word at *p (quoted or bare) into `word`; false when it is too
// long or badly quoted.
bool read_word(const char *&p, char *word)
{
    int length = 0;
    bool quoted = *p == '"';
    if (quoted)
        ++p;
    // A quoted word ends only at its closing quote, so it may hold spaces; a bare word ends at a
    // space or tab and keeps its backslashes as they are.
    while (*p && (quoted ? *p != '"' : (*p != ' ' && *p != '\t'))) {
        char c = *p++;
        if (quoted && c == '\\') {
            if (!unescape(*p, c))
                return false;
            ++p;
        }
        // One byte stays free for the terminator: with kWordSize 1024, a word of 1023 characters
        // fits and the 1024th fails.
        if (length + 1 >= kWordSize)
            return false;
        word[length++] = c;
    }
    if (quoted) {
        // A line that ends before the closing quote is an unterminated word.
        if (*p != '"')
            return false;
        ++p;
    }
    word[length] = '\0';
    return true;
}

}  // namespace

void reply_ok()
{
    std::fputs("ok\n", stdout);
    // The flush sends each reply on at once when stdout is a pipe.
    std::fflush(stdout);
}

void reply_error(const char *why, const char *detail)
{
    std::printf("error %s%s\n", why, detail);
    std::fflush(stdout);
}

// Prints TEXT in double quotes with the escapes the shell test undoes.
void print_quoted(const char *text)
{
    std::fputc('"', stdout);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        switch (*p) {
        case '\\': std::fputs("\\\\", stdout); break;
        case '"': std::fputs("\\\"", stdout); break;
        case '\r': std::fputs("\\r", stdout); break;
        case '\n': std::fputs("\\n", stdout); break;
        case '\t': std::fputs("\\t", stdout); break;
        default:
            // The \xHH form covers the bytes left: byte 0x7F prints as \x7F.
            if (*p < 0x20 || *p > 0x7e)
                std::printf("\\x%02X", *p);
            else
                std::fputc(*p, stdout);
        }
    }
    std::fputc('"', stdout);
}

bool parse_command(const char *line, Command &command)
{
    command.count = 0;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        // A blank line has count 0 and so fails.
        if (!*p)
            return command.count > 0;
        // A ninth word fails the whole line rather than being dropped.
        if (command.count == kMaxWords || !read_word(p, command.words[command.count]))
            return false;
        ++command.count;
    }
}

bool to_number(const char *text, long &value)
{
    char *end = nullptr;
    // Base 0 takes prefixes: "0x10" gives 16 and "010" gives 8, while "12ms" fails because end
    // must reach the terminator.
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0';
}

bool window_text(HWND window, char *text, int size)
{
    text[0] = '\0';
    std::string read;
    if (!fleet::control_text(window, read))
        return false;
    // Longer text is cut to size-1 bytes, and the call still returns true.
    std::snprintf(text, static_cast<std::size_t>(size), "%s", read.c_str());
    return true;
}
