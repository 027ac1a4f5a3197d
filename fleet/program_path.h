// fleet/program_path.h: the upgrader nuv-fleet runs, found as a shell finds
// a command, but beside nuv-fleet first: a bare name (nuv-upgrade-adapter)
// is the program installed with nuv-fleet before any other of that name on
// PATH, so a folder early on PATH cannot put another program in its place.
// Per system: on Windows a program's name ends in .exe, which may be left
// out, and PATH's folders are separated by ';'.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// `name` as a path to run: a name with a folder in it as it is; a bare
// name from nuv-fleet's own folder, else from the first absolute folder of
// PATH that holds it as a program. False with `why` when a bare name is in
// neither.
bool find_program(const std::string &name, std::string &found, std::string &why);

// The folders of a PATH value, in order, separated by `separator` (':' or
// ';'); empty entries as they stand, for the caller to pass over.
std::vector<std::string> path_folders(const std::string &path_list, char separator);

// The refusal of a bare name found neither beside nuv-fleet (in `beside`,
// when known) nor on PATH.
std::string program_not_found(const std::string &name, const std::string &beside);

// The name of the program at `path`: its last part ("nuv-upgrade").
std::string program_name(const std::string &path);

}  // namespace fleet
