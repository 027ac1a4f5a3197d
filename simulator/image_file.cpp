// simulator/image_file.cpp: the fetched image's file output and the
// file a --tftp-command leaves behind.
#include "simulator/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

bool write_file(const std::string &path, const std::vector<unsigned char> &data, std::string &why)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        why = "write failed";
    return ok;
}

bool read_file(const std::string &path, std::vector<unsigned char> &data)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    data.clear();
    unsigned char chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (data.size() + n > kMaxImageBytes) {
            ok = false;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    return ok;
}

} // namespace sim
