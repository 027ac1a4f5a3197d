// fleet/program_search.cpp: what finding the upgrader does alike on both
// systems: PATH's folders in order, and the refusal when none holds it.
#include "common/visible_text.h"
#include "fleet/program_path.h"

namespace fleet {

std::vector<std::string> path_folders(const std::string &path_list, char separator)
{
    std::vector<std::string> folders;
    std::size_t at = 0;
    while (at <= path_list.size()) {
        std::size_t end = path_list.find(separator, at);
        if (end == std::string::npos)
            end = path_list.size();
        folders.push_back(path_list.substr(at, end - at));
        at = end + 1;
    }
    return folders;
}

std::string program_not_found(const std::string &name, const std::string &beside)
{
    return "cannot start " + visible_text(name) + ": it is neither beside nuv-fleet" +
           (beside.empty() ? std::string() : " (in " + visible_text(beside) + ")") + " nor on PATH";
}

}  // namespace fleet
