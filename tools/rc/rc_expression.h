// tools/rc/rc_expression.h: the resource compiler's expressions: numbers,
// the Win32 names, C's operators with C's precedence. The script's values
// and the preprocessor's #if share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/rc/rc_syntax.h"

namespace rc {

// `|`'s precedence: the separator of style lists.
constexpr int level_of_or = 3;

// Only the script knows NOT and the Win32 names; in #if a name that is
// no macro is zero.
enum class Dialect { script, preprocessor };

// Reads, from tokens[pos] on, an expression of operators that bind at
// least as tight as `lowest` (1: all of them); `pos` then stands after it.
bool evaluate(const std::vector<Token> &tokens, size_t &pos, Diagnostics &diag, Dialect dialect,
              int lowest, uint32_t &value);

// Reads one operand: a number, a name, a parenthesised expression, or a
// unary operator and its operand.
bool evaluate_operand(const std::vector<Token> &tokens, size_t &pos, Diagnostics &diag,
                      Dialect dialect, uint32_t &value);

}  // namespace rc
