// tests/support/json_reader.cpp: a small JSON reader for the tests, strict
// enough to reject what is not JSON, apart from the programs' own readers.
#include "tests/support/json_reader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace simtest {

namespace {

// Holds a reference to the text, the read position `at`, and `depth`, which counts nested values
// so that deep input is refused rather than recursed into without end.
struct Reader {
    const std::string &s;
    size_t at = 0;
    int depth = 0;

    void blanks()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // Matches `word` at the position and moves past it only on a full match; callers check `at <
    // s.size()` first, so the compare never starts past the end.
    bool literal(const char *word)
    {
        size_t n = std::strlen(word);
        if (s.compare(at, n, word) != 0)
            return false;
        at += n;
        return true;
    }
    // Reads a quoted string into `out`, leaving `at` just past the closing quote; raw control
    // bytes, unknown escapes and a missing closing quote all fail.
    bool string(std::string &out)
    {
        if (at >= s.size() || s[at] != '"')
            return false;
        ++at;
        while (at < s.size() && s[at] != '"') {
            unsigned char c = static_cast<unsigned char>(s[at]);
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += s[at++];
                continue;
            }
            if (++at >= s.size())
                return false;
            char e = s[at++];
            // Each simple escape letter maps to the byte at the same index, so `\n` finds index 5
            // and appends a newline.
            static const std::string kSimple = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
            size_t k = kSimple.find(e);
            if (k != std::string::npos) {
                out += kMeaning[k];
            } else if (e == 'u' && at + 4 <= s.size()) {
                unsigned value = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = s[at++];
                    if (!std::isxdigit(static_cast<unsigned char>(h)))
                        return false;
                    value = value * 16 +
                            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                      ? h - '0'
                                                      : (h | 0x20) - 'a' + 10);
                }
                if (value > 0xff)
                    return false;  // the simulator only escapes single bytes
                out += static_cast<char>(value);
            } else {
                return false;
            }
        }
        if (at >= s.size())
            return false;
        ++at;
        return true;
    }
    // Scans the widest run of number characters, then lets strtod judge it; the whole run must be
    // consumed, so "1.2.3" stops at the second dot and fails.
    bool number(double &out)
    {
        size_t start = at;
        if (at < s.size() && s[at] == '-')
            ++at;
        if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at])))
            return false;
        while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.' ||
                                 s[at] == 'e' || s[at] == 'E' || s[at] == '+' || s[at] == '-'))
            ++at;
        char *end = nullptr;
        std::string text = s.substr(start, at - start);
        out = std::strtod(text.c_str(), &end);
        return *end == '\0';
    }
    bool value(Json &v)
    {
        // Every nested object or array costs one level, so a thirty-third level of nesting fails.
        if (++depth > 32)
            return false;
        blanks();
        bool ok = false;
        if (at >= s.size()) {
            ok = false;
        } else if (s[at] == '{') {
            v.type = Json::Type::object;
            ++at;
            blanks();
            ok = true;
            if (at < s.size() && s[at] == '}') {
                ++at;
            } else {
                for (;;) {
                    blanks();
                    std::string name;
                    Json member;
                    if (!string(name)) {
                        ok = false;
                        break;
                    }
                    blanks();
                    // The member's value is read in full before the duplicate check, so a repeated
                    // name fails only after its value has parsed.
                    if (at >= s.size() || s[at++] != ':' || !value(member)) {
                        ok = false;
                        break;
                    }
                    if (v.members.count(name) != 0) {
                        ok = false;
                        break;
                    }  // a repeated field is a fault
                    v.members[name] = member;
                    blanks();
                    // After a comma the loop needs another quoted name, so a trailing comma before
                    // '}' fails in `string`.
                    if (at < s.size() && s[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at < s.size() && s[at] == '}') {
                        ++at;
                        break;
                    }
                    ok = false;
                    break;
                }
            }
        } else if (s[at] == '[') {
            v.type = Json::Type::array;
            ++at;
            blanks();
            ok = true;
            if (at < s.size() && s[at] == ']') {
                ++at;
            } else {
                for (;;) {
                    Json item;
                    // A ']' straight after a comma falls through to `number` and fails, so arrays
                    // also refuse a trailing comma.
                    if (!value(item)) {
                        ok = false;
                        break;
                    }
                    v.items.push_back(item);
                    blanks();
                    if (at < s.size() && s[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at < s.size() && s[at] == ']') {
                        ++at;
                        break;
                    }
                    ok = false;
                    break;
                }
            }
        } else if (s[at] == '"') {
            v.type = Json::Type::string;
            ok = string(v.text);
        } else if (literal("null")) {
            v.type = Json::Type::null;
            ok = true;
        } else if (literal("true") || literal("false")) {
            v.type = Json::Type::boolean;
            // `at` is now just past the word, and only "true" ends in "ue" ("false" ends in "se").
            v.boolean = s[at - 1] == 'e' && s[at - 2] == 'u';
            ok = true;
        } else {
            // Anything not matched above is tried as a number, which also rejects stray
            // characters.
            v.type = Json::Type::number;
            ok = number(v.number);
        }
        // Each path that passes the depth check reaches this one decrement, so sibling values at
        // the same level do not add up.
        --depth;
        return ok;
    }
};

}  // namespace

const Json &Json::operator[](const std::string &name) const
{
    // A missing name yields this shared null value, so lookups can be chained, as in j["a"]["b"],
    // without checking each level.
    static const Json kNull;
    auto found = members.find(name);
    return found == members.end() ? kNull : found->second;
}

bool parse_json(const std::string &text, Json &out)
{
    Reader reader{text};
    // `out` is reset so a failed parse leaves no members from an earlier one.
    out = Json{};
    if (!reader.value(out))
        return false;
    reader.blanks();
    // Only whitespace may follow the top value, so "{} x" fails.
    return reader.at == text.size();
}

}  // namespace simtest
