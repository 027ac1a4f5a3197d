// platform/embedded.h: the files a native program carries inside itself.
//
// Each program's build generates the table (cmake/resources.cmake): its
// custom resources by type and id, read in place. Its dialog templates
// are a table of their own (platform/dialog_templates.h).
#pragma once

#include <cstdint>

struct EmbeddedResource {
    const char *type;
    int id;
    const char *name;
    const unsigned char *begin;
    const unsigned char *end;
};

// Null, and a count of 0, for a program that carries none.
extern const EmbeddedResource *const embedded_resources;
extern const int embedded_resource_count;
