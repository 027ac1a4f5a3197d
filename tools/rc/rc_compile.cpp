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
    std::fprintf(
        stderr,
        "rc_compile: %s\nusage: rc_compile [-D NAME[=TEXT]]... [--include FILE]... SCRIPT OUTPUT\n",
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

// Writes beside the output and renames, so that a build stopped half way
// never leaves half a table that looks complete.
bool write_file(const std::string &path, const std::string &text)
{
    std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) ||
            !out.flush())
            return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!read_options(argc, argv, options))
        return usage("wrong arguments");
    RcScript script;
    std::string error;
    if (!rc_read_file(options.script, options.includes, options.defines, script, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!write_file(options.output, dialog_table_source(script, options.script))) {
        std::fprintf(stderr, "rc_compile: cannot write %s: %s\n", options.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
