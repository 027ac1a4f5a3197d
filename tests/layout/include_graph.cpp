// tests/layout/include_graph.cpp: the sources of a tree and their quoted
// includes, for the layout guards.
#include "tests/layout/include_graph.h"

#include <fstream>

namespace fs = std::filesystem;

namespace layout {

namespace {

std::string path_from(const fs::path &root, const fs::path &path)
{
    return fs::relative(path, root).generic_string();
}

// The name `directive` includes between `open` and `close`, or empty for
// any other line. Read by hand: std::regex draws a false
// -Wmaybe-uninitialized from GCC 12 under the sanitizers.
std::string included_name(const std::string &directive, char open, char close)
{
    size_t at = directive.find_first_not_of(" \t");
    if (at == std::string::npos || directive[at] != '#')
        return "";
    at = directive.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || directive.compare(at, 7, "include") != 0)
        return "";
    at = directive.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || directive[at] != open)
        return "";
    size_t end = directive.find(close, at + 1);
    return end == std::string::npos ? "" : directive.substr(at + 1, end - at - 1);
}

bool is_directive(const std::string &line)
{
    size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line[at] == '#';
}

// `text` up to its `//` comment. A directive's text holds no string with
// "//" in it in this tree but an include's name, which ends before it.
std::string without_comment(const std::string &text)
{
    size_t at = text.find("//");
    return at == std::string::npos ? text : text.substr(0, at);
}

// The file of `known` that `name`, included by `file`, stands for; empty
// when there is none.
std::string resolve(const std::string &name, const std::string &file,
                    const std::set<std::string> &known, const std::vector<std::string> &search)
{
    std::vector<std::string> tries{
        fs::path(name).lexically_normal().generic_string(),
        (fs::path(file).parent_path() / name).lexically_normal().generic_string()};
    for (const std::string &folder : search)
        tries.push_back((fs::path(folder) / name).lexically_normal().generic_string());
    for (const std::string &path : tries)
        if (known.count(path))
            return path;
    return "";
}

}  // namespace

std::set<std::string> sources_under(const fs::path &root, const std::string &folder)
{
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
        std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp"))
            files.insert(path_from(root, entry.path()));
    }
    return files;
}

std::vector<Directive> directives_of(const fs::path &root, const std::set<std::string> &files)
{
    std::vector<Directive> found;
    for (const std::string &file : files) {
        std::ifstream in(root / file);
        std::string line;
        bool carried = false;  // the last directive ended in a backslash
        for (int number = 1; std::getline(in, line); ++number) {
            if (!carried && !is_directive(line))
                continue;
            bool carries = !line.empty() && line.back() == '\\';
            if (carries)
                line.pop_back();
            if (carried)
                found.back().text += " " + line;
            else
                found.push_back(Directive{file, number, line});
            carried = carries;
        }
    }
    for (Directive &directive : found)
        directive.text = without_comment(directive.text);
    return found;
}

std::string system_header(const std::string &directive)
{
    return included_name(directive, '<', '>');
}

std::vector<Include> includes_of(const fs::path &root, const std::set<std::string> &files,
                                 const std::set<std::string> &known,
                                 const std::vector<std::string> &search)
{
    std::vector<Include> found;
    for (const Directive &directive : directives_of(root, files)) {
        std::string name = included_name(directive.text, '"', '"');
        if (name.empty())
            continue;
        std::string target = resolve(name, directive.file, known, search);
        if (!target.empty())
            found.push_back(Include{directive.file, directive.line, target});
    }
    return found;
}

std::string top_folder(const std::string &path)
{
    size_t slash = path.find('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace layout
