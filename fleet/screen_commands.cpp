// fleet/screen_commands.cpp: splitting a command into its words (a quoted
// word with the protocol's escapes) and checking each word's shape.
#include "fleet/screen_commands.h"

#include <vector>

#include "common/protocol_quoting.h"

namespace fleet {

namespace {

struct Word {
    std::string text;
    bool quoted = false;
};

// Blanks are spaces and tabs only. A bare word runs to the next blank, so a quote inside it is
// kept as text. An empty or blank line gives no words and true. On failure, `words` may already
// hold the words before the bad one.
bool split(std::string_view line, std::vector<Word> &words, std::string &why)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        Word w;
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w.text += line[i++];
            words.push_back(w);
            continue;
        }
        if (!protocol_unquote(line, i, w.text, why))
            return false;
        // A closing quote must be followed by a blank or the line's end, so `"a"b` is refused
        // rather than split.
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            why = "text must be followed by a blank";
            return false;
        }
        w.quoted = true;
        words.push_back(w);
    }
    return true;
}

// A decimal number from `low` to `high`, optionally negative. Eleven
// characters at most, summed in 64 bits: a long has 32 on Windows.
bool to_int(const Word &word, long low, long high, long &out)
{
    const std::string &w = word.text;
    if (word.quoted || w.empty() || w.size() > 11)
        return false;
    // Only a leading minus is allowed, and a lone "-" is refused.
    std::size_t i = w[0] == '-' ? 1 : 0;
    if (i == w.size())
        return false;
    // Eleven characters allow "-2147483648", and ten digits at most fit easily in 64 bits.
    long long value = 0;
    for (; i < w.size(); ++i) {
        if (w[i] < '0' || w[i] > '9')
            return false;
        value = value * 10 + (w[i] - '0');
    }
    if (w[0] == '-')
        value = -value;
    // The range check comes before the narrowing cast, so the stored value always fits in a long.
    if (value < low || value > high)
        return false;
    out = static_cast<long>(value);
    return true;
}

struct Shape {
    const char *name;
    CommandVerb verb;
    std::size_t words;
    const char *usage;
};

// `words` counts the verb too: "click H ID" is three words.
constexpr Shape kShapes[] = {
    {"dump", CommandVerb::dump, 2, "dump H"},
    {"click", CommandVerb::click, 3, "click H ID"},
    {"type", CommandVerb::type, 4, "type H ID \"text\""},
    {"select", CommandVerb::select, 4, "select H ID N"},
    {"key", CommandVerb::key, 3, "key H enter|escape"},
    {"press", CommandVerb::press, 3, "press H ID"},
};

// The words after the handle.
bool read_arguments(const std::vector<Word> &w, ScreenCommand &out, std::string &why)
{
    if (out.verb == CommandVerb::dump)
        return true;
    if (out.verb == CommandVerb::key) {
        // A quoted "enter" is refused, so only the bare words name a key.
        if (!w[2].quoted && (w[2].text == "enter" || w[2].text == "escape")) {
            out.key = w[2].text == "enter" ? CommandKey::enter : CommandKey::escape;
            return true;
        }
        why = "usage: key H enter|escape";
        return false;
    }
    long id = 0;
    // The id may be -1 as well as 0 to 0xFFFF.
    if (!to_int(w[2], -1, 0xFFFF, id)) {
        why = "bad control id";
        return false;
    }
    out.id = static_cast<int>(id);
    if (out.verb == CommandVerb::type) {
        if (!w[3].quoted) {
            why = "the text must be in double quotes";
            return false;
        }
        out.text = w[3].text;
    }
    if (out.verb == CommandVerb::select) {
        long index = 0;
        // The entry number must not be negative.
        if (!to_int(w[3], 0, 0x7FFFFFFF, index)) {
            why = "bad entry number";
            return false;
        }
        out.index = static_cast<int>(index);
    }
    return true;
}

}  // namespace

bool parse_screen_command(std::string_view line, ScreenCommand &out, std::string &why)
{
    // Clears every field first, so nothing from an earlier parse survives in `out`.
    out = ScreenCommand{};
    std::vector<Word> w;
    if (!split(line, w, why))
        return false;
    // A quoted first word is unknown even when its text matches a command name.
    if (w.empty() || w[0].quoted) {
        why = "unknown command";
        return false;
    }
    const Shape *shape = nullptr;
    for (const Shape &s : kShapes)
        if (w[0].text == s.name)
            shape = &s;
    if (shape == nullptr) {
        why = "unknown command";
        return false;
    }
    // The word count must be exact; extra words fail with the command's usage.
    if (w.size() != shape->words) {
        why = std::string("usage: ") + shape->usage;
        return false;
    }
    out.verb = shape->verb;
    // A handle of 0 or below is refused.
    if (!to_int(w[1], 1, 0x7FFFFFFF, out.handle)) {
        why = "bad window handle";
        return false;
    }
    return read_arguments(w, out, why);
}

}  // namespace fleet
