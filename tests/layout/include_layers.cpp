// tests/layout/include_layers.cpp: the guard of the tree's layers: fails
// when a file includes one of a folder it may not use, above all when a
// lower layer of the upgrader includes a higher one.
//
//     include_layers ROOT
//
// Reads every .h and .cpp under the top folders of ROOT (tests/ aside:
// a test may open any part) and follows their quoted includes, written
// from ROOT, beside the file, or by bare name from resources/ as the
// build's include path has it. The table below is the tree's picture:
// the upgrader's layers from the bottom up, each of which may include
// what is below it, then the programs of their own beside it. Prints one
// line per include that breaks it, with the file and line, and ends with
// status 1; 0 when there is none; 2 when ROOT holds no sources (a check of
// nothing must not pass) or a top folder that the table does not place.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/layout/include_graph.h"

namespace fs = std::filesystem;

namespace {

enum class Kind {
    layer,    // a layer of the upgrader: what it may include lies below it
    program,  // a program of its own, or the build's tools, beside the layers
};

// A folder and what its files may include beside the folder's own files:
// whole folders ("core"), or single files ("platform/win32.h", the one door
// of the system to its platform).
struct Rule {
    const char *folder;
    Kind kind;
    std::vector<std::string> may_include;
};

const Rule kRules[] = {
    // The layers, lowest first.
    {"resources", Kind::layer, {}},
    {"common", Kind::layer, {}},
    {"platform", Kind::layer, {"common", "resources"}},
    {"core", Kind::layer, {"common", "resources", "platform/win32.h"}},
    {"http", Kind::layer, {"common", "resources", "platform/win32.h", "core"}},
    {"tftp", Kind::layer, {"common", "resources", "platform/win32.h", "core", "http"}},
    {"app", Kind::layer, {"common", "resources", "platform/win32.h", "core", "http", "tftp"}},
    {"programs", Kind::layer, {"common", "resources", "platform", "core", "app"}},
    // Beside them: nuv-fleet and the simulated device link none of the
    // upgrader but the device's MD5; the build's tools read an image's
    // header and name its family as the upgrader does.
    {"fleet", Kind::program, {"common", "resources"}},
    {"simulator", Kind::program, {"common", "http/md5.h"}},
    {"tools", Kind::program, {"common", "core/firmware_image.h", "app/model_table.h"}},
    {"bench", Kind::program, {"common"}},
};

// Folders whose files are not checked: the tests, which may open any part
// (though no other file may include theirs), and a build's output.
const std::set<std::string> kUnchecked = {"tests", "build"};

const Rule *rule_of(const std::string &folder)
{
    for (const Rule &rule : kRules)
        if (folder == rule.folder)
            return &rule;
    return nullptr;
}

int rank_of(const std::string &folder)
{
    for (size_t i = 0; i < std::size(kRules); ++i)
        if (folder == kRules[i].folder)
            return static_cast<int>(i);
    return -1;
}

bool allowed(const Rule &rule, const std::string &target)
{
    std::string folder = layout::top_folder(target);
    if (folder == rule.folder)
        return true;
    return std::any_of(rule.may_include.begin(), rule.may_include.end(),
                       [&](const std::string &allowed) {
                           return allowed == folder || allowed == target;
                       });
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
    std::string to = layout::top_folder(include.target);
    const Rule *target_rule = rule_of(to);
    bool up = rule.kind == Kind::layer && target_rule != nullptr &&
              target_rule->kind == Kind::layer && rank_of(to) > rank_of(rule.folder);
    std::printf("%s: %s:%d includes %s\n    %s may include %s\n",
                up ? "include reaches up" : "include not allowed", include.file.c_str(),
                include.line, include.target.c_str(), rule.folder, listed(rule).c_str());
}

// The top folders of `root` that hold sources, each either placed by the
// table or left unchecked; false, after saying which, when one is neither.
bool every_folder_placed(const fs::path &root, std::set<std::string> &checked)
{
    bool placed = true;
    for (const auto &entry : fs::directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name[0] == '.' || kUnchecked.count(name))
            continue;
        if (layout::sources_under(root, name).empty())
            continue;
        if (rule_of(name) == nullptr) {
            std::fprintf(stderr,
                         "include_layers: %s/ holds sources but has no place in the "
                         "layers: add it to the table\n",
                         name.c_str());
            placed = false;
        }
        checked.insert(name);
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
    if (!every_folder_placed(root, folders))
        return 2;
    std::set<std::string> files;
    for (const std::string &folder : folders)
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
        const Rule &rule = *rule_of(layout::top_folder(include.file));
        if (allowed(rule, include.target))
            continue;
        report(include, rule);
        ++broken;
    }
    std::printf("%zu files in %zu folders, %d include(s) against the layers\n", files.size(),
                folders.size(), broken);
    return broken == 0 ? 0 : 1;
}
