// common/model_table.cpp: the model table and the lookup by header key.
//
// Pure data and a lookup, with no part of the upgrade context or of any
// program: the upgrader, the build's version-information maker and
// nuv-fleet link this one copy, so that the family a Windows program names
// in its file description is the one it shows, and the one discover knows.
#include "common/model_table.h"

#include "common/ascii.h"

constexpr ModelEntry model_table[model_table_rows] = {
    {"nuv4100", 7, false, "NUV-4100", 0},
    {"nuv2200", 7, false, "NUV-1200/2200", 0},
    {"nuv1201", 7, false, "NUV-1201", 0},
    {"torvan9", 7, false, "NUV-730/720", 1},  // before "torvan", its prefix
    {"StOrVaM", 7, true, "NUV-740/725", 1},
    {"tOrV705", 7, false, "NUV-705", 1},
    {"torvan", 6, false, "NUV-640", 1},
    {"quorvix", 7, false, "Quorvix DAX2", 0},
    {"QxDaX2V3", 8, false, "Quorvix DAX2T", 0},
    {"nuv2300", 7, false, "NUV-2300", 0},
    {"NuV3302", 7, true, "NUV-3302", 0},
    {"NuV8000t", 8, true, "NUV8000", 0},  // before the case-blind "nuv8000"
    {"nuv8000", 7, false, "NUV-8000", 0},
};

namespace {

constexpr uint32_t text_length(const char *text)
{
    uint32_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// A key longer than its compare length would silently match on a prefix;
// a name too long would not fit the screens' captions.
constexpr bool table_is_consistent()
{
    for (const ModelEntry &entry : model_table) {
        if (text_length(entry.key) != entry.compare_length)
            return false;
        if (entry.compare_length > model_key_capacity)
            return false;
        if (text_length(entry.display_name) > 13)
            return false;
    }
    return true;
}
static_assert(table_is_consistent(), "every key's length is its compare length");

bool key_matches(const ModelEntry &entry, const char *key, std::size_t size)
{
    if (entry.compare_length > size)
        return false;
    for (uint32_t i = 0; i < entry.compare_length; ++i) {
        char have = key[i];
        char want = entry.key[i];
        if (entry.exact_case ? have != want : ascii_lower(have) != ascii_lower(want))
            return false;
    }
    return true;
}

}  // namespace

const ModelEntry *find_model_by_key(const char *key, std::size_t size)
{
    for (const ModelEntry &entry : model_table)
        if (key_matches(entry, key, size))
            return &entry;
    return nullptr;
}

const char *model_name_by_key(const char *key, std::size_t size)
{
    const ModelEntry *entry = find_model_by_key(key, size);
    return entry != nullptr ? entry->display_name : default_model_name;
}
