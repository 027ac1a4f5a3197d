// tools/make_version_info.cpp: writes the macros a Windows program's version information is made
// of.
//
// The build runs it once per program, after the firmware images exist, and
// resources/windows_release.rc turns the macros into the VERSIONINFO
// resource. What the program carries is read here from the images
// themselves: the family from the target image's key, as the program
// identifies it at start-up, and each firmware version from its header
// (offset 92), so that no version is typed twice.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/model_table.h"
#include "core/firmware_image.h"

namespace {

constexpr char kUsage[] =
    "usage: make_version_info <output.h> <program> <version> <target-image> [<transition-image>]\n"
    "  Writes the macros of the program's version information: <program> is the\n"
    "  program's name (letters, digits, '.', '-', '_'), <version> its version\n"
    "  (two to four numbers from 0 to 65535, dot-separated); the family and the\n"
    "  firmware versions come from the images' 128-byte headers.\n";

constexpr size_t kHeaderSize = sizeof(FirmwareHeader);
constexpr size_t kVersionCapacity = sizeof(FirmwareHeader::version);
constexpr int kVersionParts = 4;
constexpr size_t kQuotedSize = 2 * kVersionCapacity + 64;  // every byte doubled at worst
constexpr size_t kOutputSize = 4096;

// The text of the header file, appended to with a bound check each time.
struct Output {
    char text[kOutputSize];
    size_t length = 0;
    bool overflow = false;
};

void append(Output &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t room = sizeof out.text - out.length;
    int written = std::vsnprintf(out.text + out.length, room, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= room) {
        out.overflow = true;
        return;
    }
    out.length += static_cast<size_t>(written);
}

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool is_program_name(const char *name)
{
    if (*name == '\0')
        return false;
    for (const char *p = name; *p; ++p)
        if (!is_name_character(*p))
            return false;
    return true;
}

// "1.2.3" gives 1, 2, 3, 0: the four numbers of FILEVERSION.
bool parse_program_version(const char *text, unsigned parts[kVersionParts])
{
    int count = 0;
    const char *p = text;
    for (;;) {
        if (count == kVersionParts || *p < '0' || *p > '9')
            return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 6) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (value > 65535)
            return false;
        parts[count++] = value;
        if (*p == '\0')
            break;
        if (*p++ != '.')
            return false;
    }
    if (count < 2)
        return false;
    for (int i = count; i < kVersionParts; ++i)
        parts[i] = 0;
    return true;
}

bool fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("make_version_info: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    return false;
}

bool read_header(const char *path, FirmwareHeader &header)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return fail("%s: cannot be read", path);
    size_t got = std::fread(&header, 1, kHeaderSize, file);
    std::fclose(file);
    if (got != kHeaderSize)
        return fail("%s: shorter than the %zu-byte header", path, kHeaderSize);
    return true;
}

// The header's version as the inside of a resource-script string: quotes
// doubled, backslashes escaped. Anything but printable ASCII is refused: a
// version information string is shown as text by Explorer and inventories.
bool quoted_version(const char *path, const FirmwareHeader &header, char *out, size_t size)
{
    const char *end =
        static_cast<const char *>(std::memchr(header.version, '\0', kVersionCapacity));
    if (end == nullptr)
        return fail("%s: no NUL ends the version text within the header", path);
    if (end == header.version)
        return fail("%s: the version text is empty", path);
    size_t length = 0;
    for (const char *p = header.version; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7e)
            return fail("%s: byte 0x%02X of the version text is not printable ASCII", path, c);
        bool doubled = c == '"' || c == '\\';
        if (length + (doubled ? 2 : 1) >= size)
            return fail("%s: the version text is too long", path);
        if (doubled)
            out[length++] = c == '"' ? '"' : '\\';
        out[length++] = static_cast<char>(c);
    }
    out[length] = '\0';
    return true;
}

// The family's name as the resource script's string: the model table's
// names hold no quote or backslash (checked here all the same).
bool quoted_family(const FirmwareHeader &header, char *out, size_t size)
{
    const char *name = model_name_by_key(header.key, sizeof header.key);
    if (std::strpbrk(name, "\"\\") != nullptr || std::strlen(name) >= size)
        return fail("the family name \"%s\" cannot be written as it is", name);
    std::snprintf(out, size, "%s", name);
    return true;
}

bool write_file(const char *path, const Output &out)
{
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        return fail("%s: cannot be written", path);
    bool written = std::fwrite(out.text, 1, out.length, file) == out.length;
    if (std::fclose(file) != 0 || !written) {
        std::remove(path);
        return fail("%s: cannot be written", path);
    }
    return true;
}

struct Arguments {
    const char *output;
    const char *program;
    const char *version;
    const char *target_image;
    const char *transition_image;  // nullptr: a program without one
};

bool make(const Arguments &a)
{
    unsigned parts[kVersionParts];
    if (!is_program_name(a.program))
        return fail("\"%s\" is not a program name", a.program);
    if (!parse_program_version(a.version, parts))
        return fail("\"%s\" is not a version of two to four numbers from 0 to 65535", a.version);

    FirmwareHeader target;
    char family[64];
    char target_version[kQuotedSize];
    if (!read_header(a.target_image, target) || !quoted_family(target, family, sizeof family) ||
        !quoted_version(a.target_image, target, target_version, sizeof target_version))
        return false;
    FirmwareHeader transition;
    char transition_version[kQuotedSize] = "";
    if (a.transition_image != nullptr &&
        (!read_header(a.transition_image, transition) ||
         !quoted_version(a.transition_image, transition, transition_version,
                         sizeof transition_version)))
        return false;

    Output out;
    append(out, "// Generated by make_version_info for %s; do not edit.\n", a.program);
    append(out, "#define NUV_PROGRAM_NAME \"%s\"\n", a.program);
    append(out, "#define NUV_PROGRAM_FILE \"%s.exe\"\n", a.program);
    append(out, "#define NUV_PROGRAM_VERSION \"%s\"\n", a.version);
    append(out, "#define NUV_PROGRAM_VERSION_NUMBERS %u,%u,%u,%u\n", parts[0], parts[1], parts[2],
           parts[3]);
    append(out, "#define NUV_FILE_DESCRIPTION \"%s Firmware Upgrade to %s\"\n", family,
           target_version);
    append(out, "#define NUV_FIRMWARE_VERSION \"%s\"\n", target_version);
    if (a.transition_image != nullptr)
        append(out, "#define NUV_TRANSITION_FIRMWARE_VERSION \"%s\"\n", transition_version);
    if (out.overflow)
        return fail("the header would exceed %zu bytes", kOutputSize);
    return write_file(a.output, out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Arguments a{argv[1], argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr};
    return make(a) ? 0 : 1;
}
