// fleet/program_path.h: the upgrader nuv-fleet runs, found as a shell finds
// a command, but beside nuv-fleet first: a bare name (nuv-upgrade-adapter)
// is the program installed with nuv-fleet before any other of that name on
// PATH, so a folder early on PATH cannot put another program in its place.
#pragma once

#include <string>

namespace fleet {

// The folder of the running nuv-fleet, from /proc/self/exe; "" when unknown.
std::string own_folder();

// `name` as a path to run: a name with a '/' as it is; a bare name from
// `beside` (nuv-fleet's folder), else from the first absolute folder of
// `path_list` (PATH's value) that holds it as an executable regular file.
// False with `why` when a bare name is in neither.
bool find_program(const std::string &name, const std::string &beside, const std::string &path_list,
                  std::string &found, std::string &why);

}  // namespace fleet
