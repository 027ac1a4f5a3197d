// common/model_table.h: the device families an image can be built for, as
// one constant table: the upgrader identifies its image by it, the
// version-information maker names a Windows program's family by it, and
// nuv-fleet's discover knows a NUV's product name by it.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModelEntry {
    const char *key;
    uint32_t compare_length;   // bytes of the header compared: the key's length
    bool exact_case;           // false: ASCII letters match in either case
    const char *display_name;  // at most 13 characters
    int32_t is_phone;          // 1: IP phone, 0: analogue telephone adapter
};

constexpr int model_table_rows = 13;

// Tested in order; the first row whose key begins the header wins, so a
// longer key must come before any row whose key is its prefix.
extern const ModelEntry model_table[model_table_rows];

// The family of a header that matches no row: an adapter of that name.
constexpr char default_model_name[] = "ODM-Product";

// The key text of an image header: the bytes before its version text at
// offset 92. No key compares more.
constexpr std::size_t model_key_capacity = 92;

// The row whose key begins `key` (the header's first `size` bytes), or null
// when none does.
const ModelEntry *find_model_by_key(const char *key, std::size_t size);

// The family's name as the screens show it: the matching row's display
// name, or default_model_name.
const char *model_name_by_key(const char *key, std::size_t size);
