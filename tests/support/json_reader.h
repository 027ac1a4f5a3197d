// tests/support/json_reader.h: a small JSON reader for the tests, strict
// enough to reject what is not JSON: what a program writes is read back by
// a reader that is not its own.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace simtest {

struct Json {
    enum class Type { null, boolean, number, string, object, array } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::map<std::string, Json> members;
    std::vector<Json> items;

    bool has(const std::string &name) const { return members.count(name) != 0; }
    const Json &operator[](const std::string &name) const;
};
bool parse_json(const std::string &text, Json &out);

}  // namespace simtest
