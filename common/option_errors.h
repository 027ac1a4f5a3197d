// common/option_errors.h: what a program says when its command line is
// wrong, in the form GNU tools use: one line with the reason, then
// "Try 'PROGRAM --help'.", both on standard error; the program then ends
// with kBadUsage. Every word quoted from the command line is escaped with
// visible_text: an argument can hold anything, escape sequences included.
#pragma once

#include <getopt.h>
#include <string>

constexpr int kBadUsage = 2;

// The two lines for an option that getopt_long refused. `result` is what
// it returned ('?' or ':'; its option string must start with ':' so that
// it prints nothing itself), `bad` its optopt, `word` the argument it
// stopped at (argv[optind - 1]), `longs` its table of long options.
std::string refused_option_text(const char *program, int result, int bad, const char *word,
                                const option *longs);

// The two lines for any other fault: `why` as written, then the hint.
std::string bad_usage_text(const char *program, const std::string &why);

// The same texts, written to standard error.
void tell_refused_option(const char *program, int result, int bad, const char *word,
                         const option *longs);
void tell_bad_usage(const char *program, const std::string &why);
