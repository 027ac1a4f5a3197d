// fleet/linux/program_path.cpp: the path of the upgrader a name stands for.
#include "fleet/program_path.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fleet {

namespace {

bool is_program(const std::string &path)
{
    struct stat about {};
    return stat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The folder of the running nuv-fleet, from /proc/self/exe; "" when unknown.
std::string own_folder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    path[n] = '\0';
    std::string self(path);
    std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

bool find_program(const std::string &name, std::string &found, std::string &why)
{
    const char *path_variable = std::getenv("PATH");
    std::string path_list = path_variable != nullptr ? path_variable : "";
    std::string beside = own_folder();
    if (name.find('/') != std::string::npos) {
        found = name;
        return true;
    }
    if (!beside.empty() && is_program(beside + "/" + name)) {
        found = beside + "/" + name;
        return true;
    }
    // Only absolute folders: an empty or relative entry would run whatever
    // the current folder holds, and nuv-fleet often runs as root.
    for (const std::string &folder : path_folders(path_list, ':')) {
        if (!folder.empty() && folder[0] == '/' && is_program(folder + "/" + name)) {
            found = folder + "/" + name;
            return true;
        }
    }
    why = program_not_found(name, beside);
    return false;
}

std::string program_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace fleet
