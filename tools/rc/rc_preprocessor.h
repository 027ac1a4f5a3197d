// tools/rc/rc_preprocessor.h: the resource compiler's preprocessor: the
// script and the headers it includes as one list of tokens, directives
// done and macros substituted.
#pragma once

#include <string>
#include <vector>

#include "tools/rc/rc_reader.h"
#include "tools/rc/rc_syntax.h"

namespace rc {

// Reads the script `text` (called `name` in messages), with RC_INVOKED
// and the `defines` (as -D gives them: NAME or NAME=TEXT) defined first,
// into `out`, which ends with an end token on the main file's last line.
// Quoted #include names are read through `include`; <system> headers are
// skipped, their names being known without them.
bool preprocess(const std::string &name, const std::string &text, const RcIncludeResolver &include,
                const std::vector<std::string> &defines, std::vector<Token> &out,
                Diagnostics &diag);

}  // namespace rc
