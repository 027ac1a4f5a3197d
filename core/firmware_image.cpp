// core/firmware_image.cpp: the reading of an embedded firmware image and
// the check that it can be served.
#include "core/firmware_image.h"

#include <cstddef>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr size_t header_size = sizeof(FirmwareHeader);
constexpr size_t version_offset = offsetof(FirmwareHeader, version);
static_assert(version_offset == 92, "the version text sits at offset 92");

}  // namespace

const char *check_firmware_image(const unsigned char *data, uint32_t size)
{
    if (data == nullptr)
        return "Upgrade Failed: Firmware image missing";
    if (size < header_size)
        return "Upgrade Failed: Firmware image too short";
    // The version text is read as a C string by the screens and the check
    // after flashing; without a NUL they would read past the header.
    if (std::memchr(data + version_offset, '\0', header_size - version_offset) == nullptr)
        return "Upgrade Failed: Firmware image damaged";
    return nullptr;
}

const char *read_firmware_image(int id, FirmwareImage *image)
{
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "NUV_FIRMWARE");
    const unsigned char *data = nullptr;
    uint32_t size = 0;
    if (found != nullptr) {
        size = SizeofResource(nullptr, found);
        HGLOBAL loaded = LoadResource(nullptr, found);
        if (loaded != nullptr)
            data = static_cast<const unsigned char *>(LockResource(loaded));
    }
    if (const char *why = check_firmware_image(data, size))
        return why;
    image->data = data;
    image->size = size;
    std::memcpy(&image->header, data, header_size);
    return nullptr;
}
