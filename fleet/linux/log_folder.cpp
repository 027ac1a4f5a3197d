// fleet/linux/log_folder.cpp: the folder of the devices' logs on Linux.
#include "fleet/log_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet/private_file.h"

namespace fleet {

// The folder of the logs: a folder, or a name one can be made at (in a
// folder). Nothing is made here.
bool check_log_dir(const std::string &dir, std::string &why)
{
    struct stat about {};
    if (stat(dir.c_str(), &about) == 0) {
        if (S_ISDIR(about.st_mode))
            return true;
        why = dir + ": not a folder";
        return false;
    }
    if (errno != ENOENT) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    std::string parent = folder_of(dir);
    if (stat(parent.c_str(), &about) != 0 || !S_ISDIR(about.st_mode)) {
        why = dir + ": the folder cannot be made: " + parent + " is not a folder";
        return false;
    }
    if (access(parent.c_str(), W_OK | X_OK) != 0) {
        why = dir + ": the folder cannot be made: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The folder of the logs, made (private) when it is missing.
bool prepare_log_dir(const std::string &dir, std::string &why)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + ": the folder cannot be made: " + std::strerror(errno);
        return false;
    }
    struct stat about {};
    if (stat(dir.c_str(), &about) != 0 || !S_ISDIR(about.st_mode)) {
        why = dir + ": not a folder";
        return false;
    }
    return true;
}

}  // namespace fleet
