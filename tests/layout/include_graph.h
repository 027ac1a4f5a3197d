// tests/layout/include_graph.h: what the layout guards read of a tree: its
// sources and the quoted includes of each, resolved to the files they name,
// and their other preprocessor lines.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace layout {

// One `#include "..."` of a source, resolved inside the tree.
struct Include {
    std::string file;    // the including file, by its path from the root
    int line;            // 1 for the first line
    std::string target;  // the included file, by its path from the root
};

// The .h and .cpp files under `root`/`folder` (or under the whole root for
// an empty folder), by their paths from the root, in order.
std::set<std::string> sources_under(const std::filesystem::path &root, const std::string &folder);

// The quoted includes of `files` that name a file of `known`: written from
// the root as the tree writes them, beside the including file, or, for a
// bare name, in one of the `search` folders (the build's other include
// folders, as resources/). Includes that name no known file (the C++
// library, a generated header) are left out.
std::vector<Include> includes_of(const std::filesystem::path &root,
                                 const std::set<std::string> &files,
                                 const std::set<std::string> &known,
                                 const std::vector<std::string> &search = {});

// One preprocessor line of a source (a line whose first non-blank is '#',
// joined with the lines a trailing backslash carries it onto), without its
// `//` comment.
struct Directive {
    std::string file;  // by its path from the root
    int line;          // where it begins, 1 for the first line
    std::string text;
};

// The preprocessor lines of `files`, in order.
std::vector<Directive> directives_of(const std::filesystem::path &root,
                                     const std::set<std::string> &files);

// The name in `#include <name>`, or empty for any other directive.
std::string system_header(const std::string &directive);

// The top folder of a path from the root ("app" for "app/sequence.cpp").
std::string top_folder(const std::string &path);

}  // namespace layout
