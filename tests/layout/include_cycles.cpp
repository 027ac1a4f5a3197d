// tests/layout/include_cycles.cpp: the guard against include circles
// among the units of a folder: fails when a unit (a source with its
// header) includes one that, directly or through others, includes it back.
//
//     include_cycles ROOT FOLDER
//
// Reads every .h and .cpp under ROOT/FOLDER and follows their quoted
// includes, written from ROOT as the tree writes them or beside the file.
// X.h and X.cpp in one folder are one unit, so a header that a source's
// own header never includes still closes a circle through that source.
// Prints one line per circle found, "include cycle: a -> b -> a", with the
// lines that make it, and ends with status 1; 0 when there is none, 2 when
// the folder holds no sources (a check of nothing must not pass).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/layout/include_graph.h"

namespace fs = std::filesystem;

namespace {

// Where a unit includes another: the first line found that does.
struct Edge {
    std::string from_file;
    std::string header;
};

using Graph = std::map<std::string, std::map<std::string, Edge>>;

std::string unit_of(const std::string &file)
{
    return fs::path(file).replace_extension().generic_string();
}

// Only the folder's own files are followed: a unit outside it (the C++
// library, common/, ...) closes no circle inside it.
Graph read_includes(const fs::path &root, const std::set<std::string> &files)
{
    Graph graph;
    for (const std::string &file : files)
        graph[unit_of(file)];
    for (const layout::Include &include : layout::includes_of(root, files, files)) {
        std::string from = unit_of(include.file), to = unit_of(include.target);
        if (from != to)
            graph[from].emplace(to, Edge{include.file, include.target});
    }
    return graph;
}

// The strongly connected parts of the graph (Tarjan): a part of more than
// one unit is a set of units each of which reaches every other.
std::vector<std::vector<std::string>> circles(const Graph &graph)
{
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    std::function<void(const std::string &)> visit = [&](const std::string &u) {
        index[u] = low[u] = next++;
        stack.push_back(u);
        on_stack.insert(u);
        for (const auto &[v, edge] : graph.at(u)) {
            if (!index.count(v)) {
                visit(v);
                low[u] = std::min(low[u], low[v]);
            } else if (on_stack.count(v)) {
                low[u] = std::min(low[u], index[v]);
            }
        }
        if (low[u] != index[u])
            return;
        std::vector<std::string> part;
        std::string v;
        do {
            v = stack.back();
            stack.pop_back();
            on_stack.erase(v);
            part.push_back(v);
        } while (v != u);
        if (part.size() > 1) {
            std::sort(part.begin(), part.end());
            found.push_back(part);
        }
    };
    for (const auto &[u, edges] : graph)
        if (!index.count(u))
            visit(u);
    std::sort(found.begin(), found.end());
    return found;
}

// One shortest way from the first unit of a part back to itself, inside
// the part.
std::vector<std::string> one_cycle(const Graph &graph, const std::vector<std::string> &part)
{
    std::set<std::string> members(part.begin(), part.end());
    const std::string &start = part.front();
    std::map<std::string, std::string> came_from;
    std::vector<std::string> frontier{start};
    while (!frontier.empty() && !came_from.count(start)) {
        std::vector<std::string> next;
        for (const std::string &u : frontier)
            for (const auto &[v, edge] : graph.at(u))
                if (members.count(v) && !came_from.count(v)) {
                    came_from[v] = u;
                    next.push_back(v);
                }
        frontier = next;
    }
    std::vector<std::string> path{start};
    for (std::string at = came_from.at(start); at != start; at = came_from.at(at))
        path.push_back(at);
    path.push_back(start);
    std::reverse(path.begin() + 1, path.end() - 1);
    return path;
}

void report(const Graph &graph, const std::vector<std::string> &part,
            const std::vector<std::string> &cycle)
{
    std::string line = "include cycle: " + cycle.front();
    for (size_t i = 1; i < cycle.size(); i++)
        line += " -> " + cycle[i];
    std::printf("%s\n", line.c_str());
    for (size_t i = 0; i + 1 < cycle.size(); i++) {
        const Edge &e = graph.at(cycle[i]).at(cycle[i + 1]);
        std::printf("    %s includes %s\n", e.from_file.c_str(), e.header.c_str());
    }
    if (part.size() + 1 == cycle.size())
        return;
    std::string all;
    for (const std::string &unit : part)
        all += (all.empty() ? "" : ", ") + unit;
    std::printf("    one circle ties %zu units: %s\n", part.size(), all.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: include_cycles ROOT FOLDER\n");
        return 2;
    }
    fs::path root = argv[1], folder = argv[2];
    std::error_code error;
    if (!fs::is_directory(root / folder, error)) {
        std::fprintf(stderr, "include_cycles: %s is not a folder\n", (root / folder).c_str());
        return 2;
    }
    std::set<std::string> files = layout::sources_under(root, folder.generic_string());
    if (files.empty()) {
        std::fprintf(stderr, "include_cycles: no .h or .cpp under %s\n", (root / folder).c_str());
        return 2;
    }
    Graph graph = read_includes(root, files);
    std::vector<std::vector<std::string>> parts = circles(graph);
    for (const auto &part : parts)
        report(graph, part, one_cycle(graph, part));
    std::printf("%zu units in %zu files under %s, %zu include cycle(s)\n", graph.size(),
                files.size(), folder.generic_string().c_str(), parts.size());
    return parts.empty() ? 0 : 1;
}
