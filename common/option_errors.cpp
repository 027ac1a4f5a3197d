// common/option_errors.cpp: the messages of a command line that cannot be
// taken, shared by the programs that read theirs with getopt_long.
#include "common/option_errors.h"

#include <cstdio>
#include <cstring>

#include "common/visible_text.h"

namespace {

// The long option whose value getopt_long reported, or nullptr.
const option *long_option_of(int bad, const option *longs)
{
    for (const option *o = longs; bad != 0 && o->name != nullptr; ++o)
        if (o->val == bad && o->flag == nullptr)
            return o;
    return nullptr;
}

// How many long options `name` (without its dashes) abbreviates; getopt_long
// takes any unambiguous beginning of a name, as GNU tools do.
int abbreviated(const std::string &name, const option *longs)
{
    int count = 0;
    for (const option *o = longs; o->name != nullptr; ++o)
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
            count++;
    return count;
}

std::string quoted(const std::string &text)
{
    std::string q = "'";
    append_visible_text(q, text);
    q += '\'';
    return q;
}

// The reason, without the program's name.
std::string reason(int result, int bad, const char *word, const option *longs)
{
    std::string given = word != nullptr ? word : "";
    bool is_long = given.compare(0, 2, "--") == 0;
    if (!is_long) {
        std::string shown = {'-', static_cast<char>(bad)};
        return result == ':' ? "option " + quoted(shown) + " needs a value"
                             : "unknown option " + quoted(shown);
    }
    const option *known = long_option_of(bad, longs);
    if (known == nullptr) {
        std::string name = given.substr(2, given.find('=') - 2);
        if (abbreviated(name, longs) > 1)
            return "ambiguous option " + quoted("--" + name);
        return "unknown option " + quoted("--" + name);
    }
    // Which of the two is told by the option itself: glibc's getopt_long
    // gives '?' for a value given to an option that takes none, and the
    // BSD-derived one of MinGW's C runtime gives ':' for both.
    std::string shown = std::string("--") + known->name;
    return known->has_arg == no_argument ? "option " + quoted(shown) + " takes no value"
                                         : "option " + quoted(shown) + " needs a value";
}

}  // namespace

std::string bad_usage_text(const char *program, const std::string &why)
{
    return std::string(program) + ": " + why + "\nTry '" + program + " --help'.\n";
}

std::string refused_option_text(const char *program, int result, int bad, const char *word,
                                const option *longs)
{
    return bad_usage_text(program, reason(result, bad, word, longs));
}

void tell_refused_option(const char *program, int result, int bad, const char *word,
                         const option *longs)
{
    std::fputs(refused_option_text(program, result, bad, word, longs).c_str(), stderr);
}

void tell_bad_usage(const char *program, const std::string &why)
{
    std::fputs(bad_usage_text(program, why).c_str(), stderr);
}
