// tools/rc/rc_lexer.h: the resource compiler's lexer, one per file being
// read: names, numbers, strings and punctuation, comments skipped, each
// token marked with its file and line.
#pragma once

#include <cstddef>
#include <string>

#include "tools/rc/rc_syntax.h"

namespace rc {

class Lexer {
public:
    Lexer(std::string text, int file, Diagnostics &diag);

    // The next token; within a directive (`in_line`) an end token at the
    // line break. `lenient` is for skipped text, where a stray quote is
    // not a fault.
    bool next(Token &t, bool lenient, bool in_line);

    // The name of an #include, read raw: backslashes in it are path
    // separators, not escapes. `delimiter` is '"' or '<'.
    bool header_name(std::string &name, char &delimiter, int &line);

private:
    bool more(size_t ahead = 0) const { return pos_ + ahead < text_.size(); }
    char peek(size_t ahead = 0) const { return more(ahead) ? text_[pos_ + ahead] : '\0'; }
    bool immediately(char c) const { return more() && peek() == c; }

    bool skip_blanks(bool in_line);
    bool skip_block_comment();
    bool name(Token &t, bool lenient);
    bool number(Token &t);
    bool string(Token &t, bool lenient);
    void escape(std::string &out);
    unsigned digits(unsigned base, int most);
    bool punct(Token &t);

    std::string text_;
    size_t pos_ = 0;
    int file_;
    int line_ = 1;
    bool spaced_ = true;
    bool line_start_ = true;
    Diagnostics *diag_;
};

}  // namespace rc
