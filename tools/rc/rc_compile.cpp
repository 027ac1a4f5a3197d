// tools/rc/rc_compile.cpp: the native build's resource compiler: reads a
// program's resource script and writes its dialog templates as a C++
// constant table that the program links (cmake/resources.cmake runs it).
//
//   rc_compile [-D NAME[=TEXT]]... [--include FILE]... SCRIPT OUTPUT
//
// A quoted #include in the script names one of the --include files by its
// file name; the build lists them, so it knows every file the table
// depends on. On a fault in the script it says where and why, in the form
// "file:line: reason", writes nothing and exits with status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/rc/rc_reader.h"
#include "tools/rc/rc_table.h"

namespace {

struct Options {
    std::vector<std::string> defines;
    std::vector<std::string> includes;
    std::string script;
    std::string output;
};

int usage(const char *why)
{
    std::fprintf(stderr, "rc_compile: %s\nusage: rc_compile [-D NAME[=TEXT]]... [--include FILE]... SCRIPT OUTPUT\n",
                 why);
    return 2;
}

bool read_options(int argc, char **argv, Options &options)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "-D" || arg == "--include") && i + 1 < argc) {
            (arg == "-D" ? options.defines : options.includes).push_back(argv[++i]);
        } else if (arg.size() > 2 && arg.compare(0, 2, "-D") == 0) {
            options.defines.push_back(arg.substr(2));
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return false;
    options.script = files[0];
    options.output = files[1];
    return true;
}

bool read_file(const std::string &path, std::string &text)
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

// Writes beside the output and renames, so that a build stopped half way
// never leaves half a table that looks complete.
bool write_file(const std::string &path, const std::string &text)
{
    std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
            return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!read_options(argc, argv, options))
        return usage("wrong arguments");
    std::string text;
    if (!read_file(options.script, text)) {
        std::fprintf(stderr, "%s: cannot read the resource script: %s\n", options.script.c_str(),
                     std::strerror(errno));
        return 1;
    }
    auto include = [&](const std::string &name, std::string &contents) {
        for (const std::string &path : options.includes)
            if (file_name(path) == name)
                return read_file(path, contents);
        return false;
    };
    RcScript script;
    std::string error;
    if (!rc_read(options.script, text, include, options.defines, script, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!write_file(options.output, dialog_table_source(script, file_name(options.script)))) {
        std::fprintf(stderr, "rc_compile: cannot write %s: %s\n", options.output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
