// fleet/input_file.h: a file the person names for nuv-fleet to read (the
// list of devices, an earlier report), per system: a regular file of at
// most a given size, or standard input for "-". What it is is found out at
// once: a folder, a device, a FIFO or a socket is not read (and a FIFO
// without a writer does not hold the run); the readers say why in their
// own words.
#pragma once

#include <cstddef>
#include <string>

namespace fleet {

enum class InputKind {
    text,         // read whole into `text`
    missing,      // it cannot be opened (`error` says why, in the system's words)
    folder,       // a folder
    not_regular,  // a device, a FIFO, a socket
    too_long,     // longer than the limit
    failed,       // it could not be read (`error`)
};

struct InputFile {
    InputKind kind = InputKind::failed;
    std::string text;
    std::string error;
};

// Reads `path` ("-": standard input, which may be a pipe or a terminal) of
// at most `limit` bytes.
InputFile read_input_file(const std::string &path, std::size_t limit);

}  // namespace fleet
