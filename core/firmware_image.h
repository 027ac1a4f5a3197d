// core/firmware_image.h: an embedded firmware image and its header, and
// the reading of an image from the program's resources.
#pragma once

#include <cstdint>

// Resource ids of the images, of the custom type "NUV_FIRMWARE".
constexpr int target_firmware_id = 112;
constexpr int transition_firmware_id = 319;

// The first 128 bytes of an image. Only the key text at offset 0 and the
// NUL-terminated version text at offset 92 mean anything to the program;
// every other byte is the device's business.
struct FirmwareHeader {
    char key[92];
    char version[36];
};
static_assert(sizeof(FirmwareHeader) == 128, "the header is 128 bytes");

struct FirmwareImage {
    const unsigned char *data;  // the resource, read in place, never written
    uint32_t size;              // bytes served over TFTP
    FirmwareHeader header;      // copy of the first 128 bytes
};

// Why an image cannot be served, as the failure text the user sees, or
// null when its 128-byte header is whole and its version text ends in it.
const char *check_firmware_image(const unsigned char *data, uint32_t size);

// Finds resource `id` and, when it can be served, points `image` at it in
// place and copies its header; returns null then. Otherwise returns the
// failure text that says why (check_firmware_image's, or the one of a
// missing image) and leaves `image` alone.
const char *read_firmware_image(int id, FirmwareImage *image);
