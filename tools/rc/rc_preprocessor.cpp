// tools/rc/rc_preprocessor.cpp: the resource compiler's preprocessor:
// #include, #define of object-like macros, #undef, #if / #ifdef / #ifndef /
// #elif / #else / #endif, #pragma (ignored) and #error.
//
// The script is read at build time. The bounds below are not there for
// hostile input: they turn a header that includes itself or a macro
// defined in terms of itself into a message with its file and line.
#include "tools/rc/rc_preprocessor.h"

#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "tools/rc/rc_expression.h"
#include "tools/rc/rc_lexer.h"

namespace rc {

namespace {

// The include stack also holds the main script, so this allows the main file plus 31 levels of
// #include. A header that includes itself fails after 32 pushes, with a message that says so.
constexpr size_t max_include_depth = 32;
// emit starts each token at depth 0 and adds one for each level of substitution. It fails only
// when depth is above 64, so a macro met at depth 65 is reported.
constexpr int max_macro_depth = 64;
// That is 262144 tokens. The count is checked after each token is appended, so a macro that
// expands into many copies of another stops with a message instead of growing without bound.
constexpr size_t max_tokens = size_t{1} << 18;

// body is the replacement list, the tokens after the name on its #define line. For a function-like
// macro, the parameter list stays in body as written, and only a use of the macro is reported.
struct Macro {
    std::vector<Token> body;
    bool function_like = false;
};

// One entry per open #if, #ifdef or #ifndef: open pushes it and #endif pops it. depth ties it to
// the file it was opened in, so #else and #endif in another file cannot reach it, and close_source
// reports it if that file ends first.
struct Condition {
    std::string directive;  // for the message when it is never closed
    int file = 0, line = 0;
    size_t depth = 0;  // the include depth it was opened at
    // When the text around the group was skipped, no branch of the group is read, whatever its
    // expressions give.
    bool outer_active = true;
    bool taking = false;  // the current branch is read
    bool taken = false;   // some branch has been read
    bool seen_else = false;
};

// Declared ahead so DirectiveHandler can name member functions. Each handler gets the directive's
// name token and must consume the rest of that line itself.
class Preprocessor;
using DirectiveHandler = bool (Preprocessor::*)(const Token &at);

// directive() compares name with the word after # exactly, so #IFDEF is not a directive.
struct Directive {
    std::string_view name;
    DirectiveHandler handler;
    bool conditional;  // handled in skipped text too, to keep the nesting
};

// Holds the include stack, the macro table, the names being substituted and the open conditionals.
// Tokens always come from the innermost source, and only text whose groups are all taking is
// substituted into the output.
class Preprocessor {
public:
    Preprocessor(Diagnostics &diag, const RcIncludeResolver &include)
        : diag_(diag), include_(include)
    {}

    // As -D does: NAME is 1, NAME=TEXT is TEXT.
    bool predefine(const std::string &definition)
    {
        // For a bare NAME, eq is npos and substr(0, npos) takes the whole definition. "FOO=2"
        // gives the name FOO with body 2, and "FOO" gives FOO with body 1.
        size_t eq = definition.find('=');
        std::string name = definition.substr(0, eq);
        // Also rejects an empty name, as in "-D=3".
        if (!is_macro_name(name))
            return diag_.fail_plain("-D" + printable(definition) + ": not a macro name");
        // The body is lexed as its own file, named -DNAME, so a fault inside it is reported with
        // that name and a line.
        Lexer lexer(eq == std::string::npos ? "1" : definition.substr(eq + 1),
                    diag_.add_file("-D" + name), diag_);
        Macro m;
        for (Token t; lexer.next(t, false, true) && t.kind != Token::end;)
            m.body.push_back(t);
        // A lexer fault ends the loop just as the end token does, so the recorded error is what
        // tells the two apart.
        if (!diag_.error.empty())
            return false;
        // A later definition of the same name replaces the earlier one, RC_INVOKED included.
        macros_[name] = std::move(m);
        return true;
    }

    // An included file's text is pushed by do_include and read to its end before the rest of the
    // including file. A directive is handled even in skipped text, so conditionals nested there
    // are still counted.
    bool run(const std::string &name, const std::string &text, std::vector<Token> &out)
    {
        sources_.emplace_back(text, diag_.add_file(name), diag_);
        Token end;
        while (!sources_.empty()) {
            Token t;
            if (!sources_.back().next(t, !active(), false))
                return false;
            // Every source ends with an end token. The main file is popped last, so after the loop
            // end holds its position.
            if (t.kind == Token::end) {
                end = t;
                if (!close_source())
                    return false;
            } else if (t.first && is_punct(t, "#")) {
                if (!directive(t))
                    return false;
            } else if (active() && !emit(t, out, 0)) {
                return false;
            }
        }
        out.push_back(end);  // the main file's last line, for "unexpected end of file"
        return true;
    }

private:
    static const Directive directives[];

    // The innermost group decides alone, because its outer_active already records whether every
    // enclosing group was taking.
    bool active() const
    {
        return conditions_.empty() ||
               (conditions_.back().outer_active && conditions_.back().taking);
    }

    // A condition whose depth equals the stack size was opened in the file now ending. Conditions
    // from including files have smaller depths and stay open.
    bool close_source()
    {
        if (!conditions_.empty() && conditions_.back().depth == sources_.size()) {
            const Condition &c = conditions_.back();
            return diag_.fail(c.file, c.line, "unterminated #" + c.directive + ": no #endif");
        }
        sources_.pop_back();
        return true;
    }

    // Substitutes macros the way the C preprocessor does for object-like
    // ones: a macro is not substituted again inside its own expansion.
    bool emit(const Token &t, std::vector<Token> &out, int depth)
    {
        auto m = t.kind == Token::name ? macros_.find(t.text) : macros_.end();
        if (m == macros_.end() || expanding(t.text)) {
            out.push_back(t);
            // The limit applies to whichever list out is, including the expression list that
            // condition builds for #if.
            return out.size() <= max_tokens ||
                   diag_.fail(t, "script too large after macro substitution");
        }
        // Reported only where the name is used; its #define itself is accepted.
        if (m->second.function_like)
            return diag_.fail(t, "function-like macro " + t.text + " is not supported");
        if (depth > max_macro_depth)
            return diag_.fail(t, "macro " + t.text + " nested too deeply");
        // Pushed before the body and popped after it, so the name is blocked only inside its own
        // expansion.
        expanding_.push_back(m->first);
        bool first = true;
        for (Token b : m->second.body) {
            b.file = t.file;
            b.line = t.line;
            b.spaced = first ? t.spaced : b.spaced;
            first = false;
            if (!emit(b, out, depth + 1))
                return false;
        }
        expanding_.pop_back();
        return true;
    }

    // A linear scan. Names are pushed only at depths up to 64, so the stack holds at most 65.
    bool expanding(const std::string &name) const
    {
        for (const std::string &e : expanding_) {
            if (e == name)
                return true;
        }
        return false;
    }

    // Collects the rest of a directive's line. The end token that closes the line is not stored.
    bool read_line(std::vector<Token> &line)
    {
        for (;;) {
            Token t;
            if (!sources_.back().next(t, !active(), true))
                return false;
            if (t.kind == Token::end)
                return true;
            line.push_back(std::move(t));
        }
    }

    bool skip_line(const Token &)
    {
        std::vector<Token> ignored;
        return read_line(ignored);
    }

    bool directive(const Token &hash);

    // header_name gives the name, its delimiter and its line, and that line is used in the
    // messages below.
    bool do_include(const Token &at)
    {
        std::string name;
        char delimiter = 0;
        int line = 0;
        if (!sources_.back().header_name(name, delimiter, line))
            return false;
        std::vector<Token> rest;
        if (!read_line(rest))
            return false;
        // Trailing words are an error here, unlike after #else or #endif, where they are dropped.
        if (!rest.empty())
            return diag_.fail(rest[0], "unexpected " + describe(rest[0]) + " after #include");
        if (delimiter == '<')
            return true;  // system headers: their names are known without them
        std::string text;
        // With an empty resolver, no quoted #include can be found.
        if (!include_ || !include_(name, text))
            return diag_.fail(at.file, line, "#include file \"" + printable(name) + "\" not found");
        if (sources_.size() >= max_include_depth)
            return diag_.fail(at.file, line,
                              "#include nested too deeply (does \"" + printable(name) +
                                  "\" include itself?)");
        // run reads from sources_.back(), so the new file is read next, and its conditionals must
        // close before it ends.
        sources_.emplace_back(std::move(text), diag_.add_file(name), diag_);
        return true;
    }

    // Only the first token's kind is checked. "#define 3 x" fails, while extra words after the
    // name in #undef, #ifdef or #ifndef are ignored.
    bool macro_name(const std::vector<Token> &line, const Token &at)
    {
        if (line.empty() || line[0].kind != Token::name)
            return diag_.fail(at, "#" + at.text + " needs a macro name");
        return true;
    }

    bool do_define(const Token &at)
    {
        std::vector<Token> line;
        if (!read_line(line) || !macro_name(line, at))
            return false;
        Macro m;
        // As in C, a ( written right after the name with no blank makes the macro function-like.
        // "#define F (1)" is object-like, with body ( 1 ).
        m.function_like = line.size() > 1 && is_punct(line[1], "(") && !line[1].spaced;
        m.body.assign(line.begin() + 1, line.end());
        macros_[line[0].text] = std::move(m);
        return true;
    }

    bool do_undef(const Token &at)
    {
        std::vector<Token> line;
        if (!read_line(line) || !macro_name(line, at))
            return false;
        macros_.erase(line[0].text);
        return true;
    }

    // outer_active is taken before the push. taken starts equal to value, so a true #if keeps
    // every later #elif and #else branch from being read.
    void open(const Token &at, bool value)
    {
        Condition c;
        c.directive = at.text;
        c.file = at.file;
        c.line = at.line;
        c.depth = sources_.size();
        c.outer_active = active();
        c.taking = value;
        c.taken = value;
        conditions_.push_back(c);
    }

    // Serves both #ifdef and #ifndef, told apart by the directive word.
    bool do_ifdef(const Token &at)
    {
        std::vector<Token> line;
        if (!read_line(line) || !macro_name(line, at))
            return false;
        bool defined = macros_.count(line[0].text) != 0;
        open(at, at.text == "ifdef" ? defined : !defined);
        return true;
    }

    // In skipped text the expression is not evaluated, only its line dropped. The group is still
    // opened, with value false, so that its #endif pairs with it.
    bool do_if(const Token &at)
    {
        bool value = false;
        if (active() && !condition(at, value))
            return false;
        if (!active() && !skip_line(at))
            return false;
        open(at, value);
        return true;
    }

    // The #if, #elif or #else in the current file that `at` continues.
    bool innermost(const Token &at)
    {
        if (conditions_.empty() || conditions_.back().depth != sources_.size())
            return diag_.fail(at, "#" + at.text + " without #if");
        if (conditions_.back().seen_else && at.text != "endif")
            return diag_.fail(at, "#" + at.text + " after #else");
        return true;
    }

    bool do_elif(const Token &at)
    {
        if (!innermost(at))
            return false;
        Condition &c = conditions_.back();
        // Once a branch has been read, or the whole group is in skipped text, later #elif
        // expressions are not evaluated.
        if (!c.outer_active || c.taken) {
            c.taking = false;
            return skip_line(at);
        }
        bool value = false;
        if (!condition(at, value))
            return false;
        Condition &still = conditions_.back();
        still.taking = value;
        still.taken = value;
        return true;
    }

    bool do_else(const Token &at)
    {
        if (!innermost(at))
            return false;
        Condition &c = conditions_.back();
        // The #else branch is read only when no earlier branch was; active() still gates it by
        // outer_active.
        c.taking = !c.taken;
        c.taken = true;
        c.seen_else = true;
        return skip_line(at);
    }

    bool do_endif(const Token &at)
    {
        if (!innermost(at))
            return false;
        // Popped before the rest of the line is read, so that line is read with the enclosing
        // state.
        conditions_.pop_back();
        return skip_line(at);
    }

    // The message is rebuilt from tokens joined by single blanks, with string tokens requoted, so
    // the written spacing is not kept. #error "bad"   value gives #error "bad" value.
    bool do_error(const Token &at)
    {
        std::vector<Token> line;
        if (!read_line(line))
            return false;
        std::string text;
        for (const Token &t : line)
            text += (text.empty() ? "" : " ") +
                    (t.kind == Token::string ? "\"" + t.text + "\"" : t.text);
        return diag_.fail(at, "#error " + printable(text));
    }

    // `defined X` and `defined(X)` are answered before substitution, so
    // that the name is not replaced by its value.
    bool defined_operator(const std::vector<Token> &line, size_t &i, std::vector<Token> &out)
    {
        bool paren = i + 1 < line.size() && is_punct(line[i + 1], "(");
        size_t n = paren ? i + 2 : i + 1;
        if (n >= line.size() || line[n].kind != Token::name ||
            (paren && (n + 1 >= line.size() || !is_punct(line[n + 1], ")"))))
            return diag_.fail(line[i], "defined needs a macro name");
        // The 0 or 1 keeps the position of defined, so messages about it point there.
        Token value = line[i];
        value.kind = Token::number;
        value.text.assign(1, macros_.count(line[n].text) != 0 ? '1' : '0');
        out.push_back(value);
        i = paren ? n + 1 : n;
        return true;
    }

    // Reads the rest of the line, replaces each defined form by 0 or 1, substitutes the other
    // macros, and then evaluates the list.
    bool condition(const Token &at, bool &value)
    {
        std::vector<Token> line, expanded;
        if (!read_line(line))
            return false;
        for (size_t i = 0; i < line.size(); ++i) {
            bool ok = line[i].kind == Token::name && line[i].text == "defined"
                          ? defined_operator(line, i, expanded)
                          : emit(line[i], expanded, 0);
            if (!ok)
                return false;
        }
        if (expanded.empty())
            return diag_.fail(at, "#" + at.text + " with no expression");
        // The list gets the closing end token that every token list carries, placed at the
        // directive's position.
        Token end = at;
        end.kind = Token::end;
        expanded.push_back(end);
        size_t pos = 0;
        uint32_t v = 0;
        if (!evaluate(expanded, pos, diag_, Dialect::preprocessor, 1, v))
            return false;
        // If evaluate stopped before the end, as with "1 2", what remains is reported.
        if (expanded[pos].kind != Token::end)
            return diag_.fail(expanded[pos],
                              "unexpected " + describe(expanded[pos]) + " in #" + at.text);
        // The value is computed in 32 unsigned bits, and any non-zero result counts as true.
        value = v != 0;
        return true;
    }

    Diagnostics &diag_;
    const RcIncludeResolver &include_;
    std::vector<Lexer> sources_;  // the include stack
    std::map<std::string, Macro> macros_;
    // Names of the macros whose bodies are being substituted, innermost last.
    std::vector<std::string> expanding_;
    std::vector<Condition> conditions_;
};

const Directive Preprocessor::directives[] = {
    {"include", &Preprocessor::do_include, false}, {"define", &Preprocessor::do_define, false},
    {"undef", &Preprocessor::do_undef, false},     {"ifdef", &Preprocessor::do_ifdef, true},
    {"ifndef", &Preprocessor::do_ifdef, true},     {"if", &Preprocessor::do_if, true},
    {"elif", &Preprocessor::do_elif, true},        {"else", &Preprocessor::do_else, true},
    {"endif", &Preprocessor::do_endif, true},      {"pragma", &Preprocessor::skip_line, false},
    {"error", &Preprocessor::do_error, false},
};

// Non-conditional directives in skipped text are dropped without their arguments being read. An
// unknown word, or a token that is not a name, is an error only in text that is read.
bool Preprocessor::directive(const Token &hash)
{
    Token word;
    if (!sources_.back().next(word, !active(), true))
        return false;
    if (word.kind == Token::end)
        return true;  // a lone # is allowed and means nothing
    for (const Directive &d : directives) {
        if (word.kind == Token::name && word.text == d.name) {
            if (!d.conditional && !active())
                return skip_line(word);
            return (this->*d.handler)(word);
        }
    }
    if (!active())
        return skip_line(word);
    return diag_.fail(hash, "unknown directive #" + printable(word.text));
}

}  // namespace

// RC_INVOKED is defined before the defines, so a -D of the same name replaces its value.
bool preprocess(const std::string &name, const std::string &text, const RcIncludeResolver &include,
                const std::vector<std::string> &defines, std::vector<Token> &out, Diagnostics &diag)
{
    Preprocessor pre(diag, include);
    // The resource compiler defines it, and headers shared with C code test it.
    if (!pre.predefine("RC_INVOKED"))
        return false;
    for (const std::string &d : defines) {
        if (!pre.predefine(d))
            return false;
    }
    return pre.run(name, text, out);
}

}  // namespace rc
