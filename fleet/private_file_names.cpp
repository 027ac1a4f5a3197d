// fleet/private_file_names.cpp: the names the private files take, the same on
// both systems but for the separators a path may use.
#include "fleet/private_file.h"

namespace fleet {

// With attempt 1 or less the path is returned unchanged; otherwise "-N" goes before the last
// extension of the last part. For example, ("logs/report.json", 3) gives "logs/report-3.json", and
// ("dir/.profile", 3) gives "dir/.profile-3".
std::string numbered_name(const std::string &path, int attempt, const char *separators)
{
    if (attempt <= 1)
        return path;
    std::size_t slash = path.find_last_of(separators);
    std::size_t dot = path.rfind('.');
    // No dot, a dot inside a folder name ("a.b/c"), or a dot that starts the last part all put the
    // number at the very end.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(attempt) + path.substr(dot);
}

std::string names_taken(const std::string &path, int tries)
{
    // The count is tries - 1 because the first try was the plain path itself.
    return path + ": it and " + std::to_string(tries - 1) +
           " numbered names beside it already exist (left as they are)";
}

std::string temporary_name(const std::string &path, int attempt)
{
    std::string name = path + ".part";
    // Here the number follows ".part" ("x.part-2"), while numbered_name puts it before the
    // extension.
    return attempt <= 1 ? name : name + "-" + std::to_string(attempt);
}

std::string temporaries_taken(const std::string &path)
{
    return temporary_name(path, 1) + ": it and " + std::to_string(kTemporaryNames - 1) +
           " numbered names beside it already exist, none a file of an earlier run (left as "
           "they are)";
}

}  // namespace fleet
