// simulator/image_file.h: the fetched image's file output (--image-out)
// and the file a --tftp-command leaves behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

constexpr size_t kMaxImageBytes = 64u << 20;  // more than any flash of the device holds

// Writes `data` to `path`, replacing a file there but never writing through
// a symbolic link; false and `why` on failure.
bool write_file(const std::string &path, const std::vector<unsigned char> &data, std::string &why);
// Reads `path` whole; false when it cannot be read or is over kMaxImageBytes.
bool read_file(const std::string &path, std::vector<unsigned char> &data);

}  // namespace sim
