// tools/rc/rc_expression.cpp: the resource compiler's expressions.
#include "tools/rc/rc_expression.h"

#include <string>
#include <string_view>

#include "common/ascii.h"

namespace rc {

namespace {

// Guards the stack against an expression nested without end.
constexpr int max_expression_depth = 200;

enum class NumberFault { none, bad, too_large };

// Decimal or 0x hex, with the U and L suffixes C allows. A leading zero
// does not mean octal: the resource compiler reads 010 as ten.
NumberFault parse_number(std::string_view s, uint32_t &value)
{
    // The hex prefix counts only when something follows it, so "0x" alone reads as the digit 0
    // with the suffix "x", which the suffix check rejects; "0xg" takes the prefix, finds no digits
    // and is bad too.
    unsigned base = 10;
    size_t i = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    // The loop stops at the first character that digit_value does not accept in this base. Once v
    // passes 0xFFFFFFFF it stops growing but later digits are still counted and skipped, so v
    // always fits in 64 bits. For example, "0x100000000" reaches 0x100000000 on its ninth digit
    // and ends as too_large.
    for (; i < s.size() && digit_value(s[i], base) >= 0; ++i, ++digits) {
        if (v <= 0xFFFFFFFF)
            v = v * base + static_cast<unsigned>(digit_value(s[i], base));
    }
    // The lexer keeps letters stuck to the digits, so the tail is checked here. At most three of
    // u, U, l and L may follow: "10UL" passes, while "12abc" is bad.
    std::string_view suffix = s.substr(i);
    if (digits == 0 || suffix.size() > 3 ||
        suffix.find_first_not_of("uUlL") != std::string_view::npos)
        return NumberFault::bad;
    // The format is checked first, so a long number that is also malformed is reported as bad
    // rather than too large.
    if (v > 0xFFFFFFFF)
        return NumberFault::too_large;
    value = static_cast<uint32_t>(v);
    return NumberFault::none;
}

// The six comparison operators, eq to ge, reach compare through arithmetic's default case. All the
// others work on the unsigned value.
enum class Op { lor, land, bor, bxor, band, eq, ne, lt, gt, le, ge, add, sub, mul, div, mod };

struct BinaryOp {
    std::string_view spelling;
    int level;  // C's precedence: higher binds tighter
    Op op;
};

// operator_at takes the first row whose spelling equals the token text. The lexer already delivers
// "<=" or "||" as single tokens, so row order does not matter. Levels follow C: in 1 + 2 * 3, the
// * at level 9 binds before the + at level 8.
constexpr BinaryOp binary_ops[] = {
    {"||", 1, Op::lor}, {"&&", 2, Op::land}, {"|", 3, Op::bor}, {"^", 4, Op::bxor},
    {"&", 5, Op::band}, {"==", 6, Op::eq},   {"!=", 6, Op::ne}, {"<", 7, Op::lt},
    {">", 7, Op::gt},   {"<=", 7, Op::le},   {">=", 7, Op::ge}, {"+", 8, Op::add},
    {"-", 8, Op::sub},  {"*", 9, Op::mul},   {"/", 9, Op::div}, {"%", 9, Op::mod},
};

// Resource values are 32-bit and unsigned, as the resource compiler keeps
// them; only comparisons look at the sign, for #if -1 < 0.
uint32_t compare(Op op, int32_t a, int32_t b)
{
    // Each case yields 1 or 0. The default case stands for ge, since arithmetic sends only
    // comparison operators here.
    switch (op) {
    case Op::eq: return a == b;
    case Op::ne: return a != b;
    case Op::lt: return a < b;
    case Op::gt: return a > b;
    case Op::le: return a <= b;
    default: return a >= b;
    }
}

// Sums, differences and products wrap modulo 2^32, so 0 - 1 gives 0xFFFFFFFF. Both operands are
// already evaluated before this call, so || and && do not short-circuit: 0 && 1/0 still fails with
// division by zero in binary.
uint32_t arithmetic(Op op, uint32_t a, uint32_t b)
{
    switch (op) {
    case Op::lor: return a != 0 || b != 0;
    case Op::land: return a != 0 && b != 0;
    case Op::bor: return a | b;
    case Op::bxor: return a ^ b;
    case Op::band: return a & b;
    case Op::add: return a + b;
    case Op::sub: return a - b;
    case Op::mul: return a * b;
    case Op::div: return a / b;
    case Op::mod: return a % b;
    // The comparison reads both operands as signed, so 0xFFFFFFFF < 0 compares -1 < 0 and yields
    // 1.
    default: return compare(op, static_cast<int32_t>(a), static_cast<int32_t>(b));
    }
}

// Evaluates by precedence climbing over the caller's token vector. pos_ refers to the caller's own
// index, so every token read here also advances the caller, whose next token is the one that ended
// the expression.
class Evaluator {
public:
    Evaluator(const std::vector<Token> &tokens, size_t &pos, Diagnostics &diag, Dialect dialect)
        : tokens_(tokens), pos_(pos), diag_(diag), dialect_(dialect)
    {}

    // Reads operators binding at least as tight as `lowest`.
    bool expression(int lowest, uint32_t &value) { return binary(lowest, value, 0); }
    // Reads one operand and no binary operator after it. style_list relies on this so that NOT
    // covers a single operand.
    bool operand(uint32_t &value) { return unary(value, 0); }

private:
    // There is no bounds check, so pos_ must stay within tokens_.
    const Token &peek() const { return tokens_[pos_]; }
    const Token &take() { return take_token(tokens_, pos_); }

    // Returns null for a non-punctuation token and for an operator below lowest. Either case ends
    // binary's loop and leaves the token for the caller. With lowest at level_of_or + 1, a '|'
    // stops the expression, so a style list can split A | B itself.
    const BinaryOp *operator_at(int lowest) const
    {
        if (peek().kind != Token::punct)
            return nullptr;
        for (const BinaryOp &b : binary_ops) {
            if (b.spelling == peek().text && b.level >= lowest)
                return &b;
        }
        return nullptr;
    }

    // The right operand is read at b->level + 1, so operators of equal level associate to the
    // left. For 10 - 3 - 2, the rhs call reads 3 and stops at the second '-' (8 < 9), giving 7.
    // The loop then takes that '-' and gives 5.
    bool binary(int lowest, uint32_t &value, int depth)
    {
        if (!unary(value, depth))
            return false;
        while (const BinaryOp *b = operator_at(lowest)) {
            // The operator is taken before its right operand so that a division-by-zero message
            // can point at it. The reference stays valid because the vector is const.
            const Token &at = take();
            uint32_t rhs = 0;
            // Depth grows with each climb to a tighter level, not with each step of a
            // left-to-right chain, so 1+1+1... never nears the limit.
            if (!binary(b->level + 1, rhs, depth + 1))
                return false;
            // Unsigned division or remainder by zero is undefined in C++, so both are refused
            // before arithmetic is called.
            if ((b->op == Op::div || b->op == Op::mod) && rhs == 0)
                return diag_.fail(at, "division by zero");
            value = arithmetic(b->op, value, rhs);
        }
        return true;
    }

    bool unary(uint32_t &value, int depth)
    {
        // Depth grows with unary operators, parentheses and rising precedence. The limit stops a
        // run of such as "((((" or "----" from exhausting the stack.
        if (depth > max_expression_depth)
            return diag_.fail(peek(), "expression nested too deeply");
        // The token is consumed even if it then fails as a primary, and the diagnostic names it.
        const Token &t = take();
        if (is_punct(t, "("))
            return parenthesised(value, depth);
        if (!is_unary(t))
            return primary(t, value);
        // The operand of a unary operator is itself unary, so "- - 1" and "!~0" chain. Binary
        // operators bind looser: -1 + 2 is (-1) + 2.
        if (!unary(value, depth + 1))
            return false;
        value = apply_unary(t, value);
        return true;
    }

    // In the preprocessor dialect NOT is an ordinary name and so evaluates to 0 in primary.
    bool is_unary(const Token &t) const
    {
        return is_punct(t, "-") || is_punct(t, "~") || is_punct(t, "!") || is_punct(t, "+") ||
               (dialect_ == Dialect::script && is_word(t, "NOT"));
    }

    static uint32_t apply_unary(const Token &t, uint32_t v)
    {
        // Negation wraps: -1 becomes 0xFFFFFFFF, which compare later reads back as -1.
        if (is_punct(t, "-"))
            return 0u - v;
        if (is_punct(t, "!"))
            return v == 0;
        if (is_punct(t, "+"))
            return v;
        return ~v;  // ~, and NOT outside a style list
    }

    // A parenthesised expression starts again from level 1, so (A | B) is one operand even where
    // the caller stops at '|' (lowest 4 in style lists).
    bool parenthesised(uint32_t &value, int depth)
    {
        if (!binary(1, value, depth + 1))
            return false;
        if (!is_punct(peek(), ")"))
            return diag_.fail(peek(), "missing ) before " + describe(peek()));
        take();
        return true;
    }

    // A number token may carry stray letters from the lexer; parse_number sorts them out here.
    bool primary(const Token &t, uint32_t &value)
    {
        if (t.kind == Token::number) {
            NumberFault f = parse_number(t.text, value);
            if (f == NumberFault::bad)
                return diag_.fail(t, "bad number " + t.text);
            if (f == NumberFault::too_large)
                return diag_.fail(t, "number " + t.text + " is too large");
            return true;
        }
        // In #if, a name that is still present after macro expansion counts as zero, as in C.
        if (t.kind == Token::name && dialect_ == Dialect::preprocessor) {
            value = 0;
            return true;
        }
        if (t.kind == Token::name) {
            // A script name must be a known Win32 value. A symbol whose header was not included
            // fails here as an unknown name.
            if (!win32_value(t.text, value))
                return diag_.fail(t, "unknown name " + t.text);
            return true;
        }
        // Strings and punctuation that cannot start an operand, such as ')' or ',', end up here.
        return diag_.fail(t, "expected a number, found " + describe(t));
    }

    const std::vector<Token> &tokens_;
    size_t &pos_;
    Diagnostics &diag_;
    Dialect dialect_;
};

}  // namespace

// Each call builds a fresh Evaluator. All of its state apart from the depth argument lives in the
// caller's references, so nothing carries over between calls.
bool evaluate(const std::vector<Token> &tokens, size_t &pos, Diagnostics &diag, Dialect dialect,
              int lowest, uint32_t &value)
{
    return Evaluator(tokens, pos, diag, dialect).expression(lowest, value);
}

bool evaluate_operand(const std::vector<Token> &tokens, size_t &pos, Diagnostics &diag,
                      Dialect dialect, uint32_t &value)
{
    return Evaluator(tokens, pos, diag, dialect).operand(value);
}

}  // namespace rc
