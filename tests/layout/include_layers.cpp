// tests/layout/include_layers.cpp: the guard of the tree's layers: fails
// when a file includes one of a folder it may not use, above all when a
// lower layer of the upgrader includes a higher one, and when nuv-fleet's
// portable core reaches into one system.
//
//     include_layers ROOT
//
// Reads every .h and .cpp under the top folders of ROOT (tests/ aside:
// a test may open any part) and follows their quoted includes, written
// from ROOT, beside the file, or by bare name from resources/ as the
// build's include path has it. The table below is the tree's picture:
// the upgrader's layers from the bottom up, each of which may include
// what is below it, then the programs of their own beside it. A folder of
// the table holds its subfolders too, but for those the table places
// itself (platform/kernel/ under platform/): a subfolder of a system's
// side is that side. A portable core includes no header of one system's
// own and tests no macro that names a system. Prints one line per break,
// with the file and line, and ends with status 1; 0 when there is none; 2
// when ROOT holds no sources (a check of nothing must not pass) or a
// folder with sources that the table does not place.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/layout/include_graph.h"

namespace fs = std::filesystem;

namespace {

// A folder and what its files may include beside the folder's own files:
// folders of the table ("platform" for the files of platform/ that none of
// its folders in the table holds), or single files ("platform/win32.h",
// the one door of the system to its platform).
struct Rule {
    const char *folder;
    std::vector<std::string> may_include;
    bool portable = false;  // builds on both systems: no system's own header
};

const Rule kRules[] = {
    // The layers, lowest first.
    {"resources", {}},
    {"common", {}},
    // The platform, a library per folder, each over the one below; at its
    // top the headers the rest of the tree includes (win32.h), which the
    // folders below implement, and the process entry over them all.
    {"platform/kernel", {"common", "platform/win32.h", "platform/embedded.h"}},
    {"platform/ui",
     {"common", "platform/win32.h", "platform/dialog_templates.h", "platform/kernel"}},
    {"platform/front_ends",
     {"common", "resources", "platform/win32.h", "platform/kernel", "platform/ui"}},
    {"platform", {"common", "platform/kernel", "platform/ui", "platform/front_ends"}},
    {"core", {"common", "resources", "platform/win32.h"}},
    {"http", {"common", "resources", "platform/win32.h", "core"}},
    {"tftp", {"common", "resources", "platform/win32.h", "core", "http"}},
    {"app", {"common", "resources", "platform/win32.h", "core", "http", "tftp"}},
    {"programs",
     {"common", "resources", "platform", "platform/front_ends/front_ends.h", "core", "app"}},
    // Beside them: nuv-fleet and the simulated device link none of the
    // upgrader but the device's MD5; the build's tools read an image's
    // header and name its family as the upgrader does. nuv-fleet's core
    // builds on both systems and calls a side of each through the headers
    // at its top; a side never includes the other.
    {"fleet", {"common", "resources"}, true},
    {"fleet/linux", {"common", "resources", "fleet"}},
    {"fleet/windows", {"common", "resources", "fleet"}},
    {"simulator", {"common", "http/md5.h"}},
    {"tools", {"common", "core/firmware_image.h"}},
    {"bench", {"common"}},
};

// Folders whose files are not checked: the tests, which may open any part
// (though no other file may include theirs), and a build's output.
const std::set<std::string> kUnchecked = {"tests", "build"};

// What a portable core may include between <>: the C++ library's headers
// (no extension, no folder), and these, which both systems' C libraries
// have as this tree builds them (glibc, MinGW-w64).
const std::set<std::string> kPortableHeaders = {"getopt.h"};

// Macros that name a system; a portable core tests none of them.
const char *const kSystemMacros[] = {
    "_WIN32",   "_WIN64",     "WIN32",     "__WIN32__", "__MINGW32__",    "__MINGW64__",
    "_MSC_VER", "__CYGWIN__", "__linux__", "__linux",   "linux",          "__gnu_linux__",
    "__unix__", "__unix",     "unix",      "__APPLE__", "_POSIX_VERSION",
};

bool inside(const std::string &path, const std::string &folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The rule of the file at `path`: that of the deepest folder of the table
// that holds it; null when none does.
const Rule *rule_of(const std::string &path)
{
    const Rule *found = nullptr;
    for (const Rule &rule : kRules)
        if (inside(path, rule.folder) &&
            (found == nullptr ||
             std::string(rule.folder).size() > std::string(found->folder).size()))
            found = &rule;
    return found;
}

const Rule *rule_named(const std::string &folder)
{
    for (const Rule &rule : kRules)
        if (folder == rule.folder)
            return &rule;
    return nullptr;
}

// Whether the files of `rule` may include `target`: a file of the same
// place, of a place it names, or a file it names.
bool allowed(const Rule &rule, const std::string &target)
{
    const Rule *place = rule_of(target);
    std::string folder = place != nullptr ? place->folder : layout::top_folder(target);
    if (folder == rule.folder)
        return true;
    return std::any_of(rule.may_include.begin(), rule.may_include.end(),
                       [&](const std::string &allowed) {
                           return allowed == folder || allowed == target;
                       });
}

// Whether `from` may include `to`, directly or through the places it may
// include: an include from `to` into `from` then runs against the layers.
bool reaches(const Rule &from, const std::string &to, std::set<std::string> &seen)
{
    if (!seen.insert(from.folder).second)
        return false;
    for (const std::string &name : from.may_include) {
        if (name == to)
            return true;
        const Rule *next = rule_named(name);
        if (next != nullptr && reaches(*next, to, seen))
            return true;
    }
    return false;
}

std::string listed(const Rule &rule)
{
    std::string text;
    for (const std::string &name : rule.may_include)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "nothing outside itself" : "only " + text;
}

// One line for an include that breaks the table.
void report(const layout::Include &include, const Rule &rule)
{
    const Rule *target_rule = rule_of(include.target);
    std::set<std::string> seen;
    bool up = target_rule != nullptr && reaches(*target_rule, rule.folder, seen);
    std::printf("%s: %s:%d includes %s\n    %s may include %s\n",
                up ? "include reaches up" : "include not allowed", include.file.c_str(),
                include.line, include.target.c_str(), rule.folder, listed(rule).c_str());
}

bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first macro of kSystemMacros that the condition of `directive` (an
// #if, #ifdef, #ifndef or #elif) names; empty when it names none.
std::string system_macro_tested(const std::string &directive)
{
    size_t at = directive.find_first_not_of(" \t#");
    if (at == std::string::npos ||
        (directive.compare(at, 2, "if") != 0 && directive.compare(at, 4, "elif") != 0))
        return "";
    for (const char *macro : kSystemMacros) {
        std::string name = macro;
        for (size_t hit = directive.find(name, at); hit != std::string::npos;
             hit = directive.find(name, hit + 1)) {
            size_t after = hit + name.size();
            if ((hit == 0 || !is_word_character(directive[hit - 1])) &&
                (after == directive.size() || !is_word_character(directive[after])))
                return name;
        }
    }
    return "";
}

bool portable_header(const std::string &name)
{
    return name.find_first_of("./") == std::string::npos || kPortableHeaders.count(name) > 0;
}

// The lines of the portable cores that belong to one system: a header of
// its own included, a macro naming it tested. Returns how many.
int system_lines(const fs::path &root, const std::set<std::string> &files)
{
    std::set<std::string> portable;
    for (const std::string &file : files) {
        const Rule *rule = rule_of(file);
        if (rule != nullptr && rule->portable)
            portable.insert(file);
    }
    int broken = 0;
    for (const layout::Directive &directive : layout::directives_of(root, portable)) {
        const Rule &rule = *rule_of(directive.file);
        std::string header = layout::system_header(directive.text);
        std::string macro = system_macro_tested(directive.text);
        if (!header.empty() && !portable_header(header))
            std::printf("system header in a portable core: %s:%d includes <%s>\n",
                        directive.file.c_str(), directive.line, header.c_str());
        else if (!macro.empty())
            std::printf("system test in a portable core: %s:%d tests %s\n", directive.file.c_str(),
                        directive.line, macro.c_str());
        else
            continue;
        std::printf(
            "    %s builds on both systems: what one system has goes behind a "
            "header of %s/ that a side of each implements\n",
            rule.folder, rule.folder);
        ++broken;
    }
    return broken;
}

// Whether the table divides `folder` (platform/ into its libraries).
bool divided(const std::string &folder)
{
    return std::any_of(std::begin(kRules), std::end(kRules),
                       [&](const Rule &rule) { return inside(rule.folder, folder); });
}

// Whether every folder under `folder` (the root for "") that holds sources
// has a place: each top folder, and each subfolder of a folder the table
// divides; other subfolders count as the folder that holds them. Adds the
// folders placed to `checked`; false, after saying which, when one has
// none.
bool placed_under(const fs::path &root, const std::string &folder, std::set<std::string> &checked)
{
    std::set<std::string> names;  // in order, for the same messages each run
    for (const auto &entry : fs::directory_iterator(root / folder))
        if (entry.is_directory())
            names.insert(entry.path().filename().string());
    bool placed = true;
    for (const std::string &name : names) {
        std::string path = folder.empty() ? name : folder + "/" + name;
        if (name[0] == '.' || kUnchecked.count(path))
            continue;
        if (layout::sources_under(root, path).empty())
            continue;
        if (rule_named(path) == nullptr) {
            std::fprintf(stderr,
                         "include_layers: %s/ holds sources but has no place in the "
                         "layers: add it to the table\n",
                         path.c_str());
            placed = false;
            continue;
        }
        checked.insert(path);
        if (divided(path) && !placed_under(root, path, checked))
            placed = false;
    }
    return placed;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: include_layers ROOT\n");
        return 2;
    }
    fs::path root = argv[1];
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        std::fprintf(stderr, "include_layers: %s is not a folder\n", root.c_str());
        return 2;
    }
    std::set<std::string> folders;
    if (!placed_under(root, "", folders))
        return 2;
    std::set<std::string> files;
    for (const std::string &folder : folders)
        if (folder.find('/') == std::string::npos)
            for (const std::string &file : layout::sources_under(root, folder))
                files.insert(file);
    if (files.empty()) {
        std::fprintf(stderr, "include_layers: no .h or .cpp under %s\n", root.c_str());
        return 2;
    }
    // The tests' files are not checked, but no other file may include one.
    std::set<std::string> known = files;
    if (fs::is_directory(root / "tests"))
        for (const std::string &file : layout::sources_under(root, "tests"))
            known.insert(file);
    int broken = 0;
    for (const layout::Include &include : layout::includes_of(root, files, known, {"resources"})) {
        const Rule &rule = *rule_of(include.file);
        if (allowed(rule, include.target))
            continue;
        report(include, rule);
        ++broken;
    }
    int system = system_lines(root, files);
    std::printf(
        "%zu files in %zu folders, %d include(s) against the layers, %d line(s) of one "
        "system in a portable core\n",
        files.size(), folders.size(), broken, system);
    broken += system;
    return broken == 0 ? 0 : 1;
}
