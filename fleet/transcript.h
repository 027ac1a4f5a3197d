// fleet/transcript.h: one device's log (--log-dir): its exchange with
// its program, both directions, and the program's standard error, each
// line after a UTC timestamp, written as it happens so a run cut short
// leaves what was said. A typed password is written as "********".
#pragma once

#include <string>

namespace fleet {

struct Transcript {
    int fd = -1;  // -1: no log
    std::string path;
    std::string secret;         // the password's quoted form, as a command carries it
    std::string error_partial;  // standard error's line not yet ended
};

// Creates DIR/NAME as a new private file (private_file.h: an existing
// name, or a link planted there, is left alone and NAME-2.log, ... taken).
bool open_transcript(Transcript &t, const std::string &dir, const std::string &name,
                     const std::string &password, std::string &why);

// Writes each line of `text` after the timestamp and `mark` ("> " to the
// program, "< " from it, "= " nuv-fleet's own notes).
void transcript_lines(Transcript &t, const char *mark, const std::string &text);
// A chunk of the program's standard error; its lines are marked "! ".
void transcript_errors(Transcript &t, const std::string &chunk);
// Writes what is left of standard error and closes the file.
void close_transcript(Transcript &t);

// `text` with every copy of `secret` replaced by "********".
std::string masked(const std::string &text, const std::string &secret);

}  // namespace fleet
