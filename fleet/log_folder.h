// fleet/log_folder.h: the folder of the devices' logs (--log-dir), per
// system: checked before anything is written, made private when missing.
#pragma once

#include <string>

namespace fleet {

// A folder, or a name one can be made at (in a folder this user may write
// to). Nothing is made here. False with `why`.
bool check_log_dir(const std::string &dir, std::string &why);

// Makes the folder when it is missing, readable by its owner alone (Linux:
// mode 0700; Windows: an access list that names the owner alone). False
// with `why`.
bool prepare_log_dir(const std::string &dir, std::string &why);

}  // namespace fleet
