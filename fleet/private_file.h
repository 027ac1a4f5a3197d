// fleet/private_file.h: the files nuv-fleet writes, often as root,
// in folders others may write to: created new (O_EXCL), never through a
// symbolic link (O_NOFOLLOW), readable by the owner alone (0600).
#pragma once

#include <string>

namespace fleet {

// Creates `path` as a new private file. When a file or a link is already
// there, `path` with "-2", "-3", ... before its extension is tried instead,
// up to `tries` names; the name taken is left in `taken`. An existing
// name is never opened, followed or truncated. -1 with `why` on failure.
int create_private_file(const std::string &path, int tries, std::string &taken, std::string &why);

// Closes a descriptor create_private_file gave.
void close_private_file(int fd);

// Replaces `path` with `data` atomically: a new private file in the same
// folder, written, flushed to the disk, then renamed over `path`. A link
// at `path` is replaced, its target left as it was. False with `why`.
bool replace_file(const std::string &path, const std::string &data, std::string &why);

// "dir/name-2.log" for attempt 2 of "dir/name.log" (the name itself for
// attempt 1): the names create_private_file tries. The extension is what
// follows the last '.' of the path's last part, which begins after the
// last of `separators`.
std::string numbered_name(const std::string &path, int attempt, const char *separators);

// Why create_private_file gave up on `path` after `tries` names.
std::string names_taken(const std::string &path, int tries);

// The temporary names replace_file tries, the first first.
std::string temporary_name(const std::string &path, int attempt);
constexpr int kTemporaryNames = 16;

// Why check_replaceable refused `path`: every temporary name is taken, and
// none by a file of an earlier run.
std::string temporaries_taken(const std::string &path);

// Whether replace_file can replace `path`, found without writing over it:
// `path` is no folder, and a temporary name beside it can be created (it
// is removed at once). A name that a leftover of a killed run holds counts
// as free (remove_leftovers takes it away first). False with `why`.
bool check_replaceable(const std::string &path, std::string &why);

// Removes the temporary files a killed run left beside `path` (the names
// replace_file uses): regular files of this user, nothing else; a link,
// another user's file or a folder at such a name is left as it is. Returns
// how many were removed.
int remove_leftovers(const std::string &path);

// The folder `path` names a file in: "." for a bare name.
std::string folder_of(const std::string &path);

}  // namespace fleet
