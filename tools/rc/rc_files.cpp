// tools/rc/rc_files.cpp: the reader over files on disk, as the build runs
// it: the script by its path, its quoted #includes among the files the
// build names.
#include "tools/rc/rc_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool read_whole_file(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !in.bad();
}

std::string file_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool rc_read_file(const std::string &path, const std::vector<std::string> &include_files,
                  const std::vector<std::string> &defines, RcScript &out, std::string &error)
{
    std::string text;
    if (!read_whole_file(path, text)) {
        out = RcScript{};
        error = path + ": cannot read the resource script: " + std::strerror(errno);
        return false;
    }
    auto include = [&](const std::string &name, std::string &contents) {
        for (const std::string &file : include_files)
            if (file_name(file) == name)
                return read_whole_file(file, contents);
        return false;
    };
    return rc_read(path, text, include, defines, out, error);
}
