// fleet/program_path.h: the upgrader nuv-fleet runs, found as a shell finds
// a command, but beside nuv-fleet first: a bare name (nuv-upgrade-adapter)
// is the program installed with nuv-fleet before any other of that name on
// PATH, so a folder early on PATH cannot put another program in its place.
// Per system: on Windows a program's name ends in .exe, which may be left
// out, and PATH's folders are separated by ';'.
#pragma once

#include <string>

namespace fleet {

// `name` as a path to run: a name with a folder in it as it is; a bare
// name from nuv-fleet's own folder, else from the first absolute folder of
// PATH that holds it as a program. False with `why` when a bare name is in
// neither.
bool find_program(const std::string &name, std::string &found, std::string &why);

// The name of the program at `path`: its last part ("nuv-upgrade").
std::string program_name(const std::string &path);

}  // namespace fleet
