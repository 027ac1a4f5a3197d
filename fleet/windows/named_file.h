// fleet/windows/named_file.h: whether a file opened by name is the one the
// name is, not one a link there led to.
#pragma once

#include <windows.h>

#include <string>

namespace fleet {

// Whether `file` is the file at `name` itself: its path is its folder's and
// its own name. Windows opens a link itself when asked not to follow it;
// Wine follows a link of the Unix side whatever it is asked, and only the
// path tells.
bool opened_as_named(HANDLE file, const std::string &name);

}  // namespace fleet
