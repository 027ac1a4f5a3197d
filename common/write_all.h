// common/write_all.h: writing a whole text to a descriptor, for the
// programs that speak over pipes (the script front end, nuv-fleet and the
// test driver).
#pragma once

#include <string_view>

// Writes all of `data` to `fd`, again after a signal interrupts the write
// and on from where a partial write stopped. False when the descriptor
// takes no more (the reader has gone, or another error); what was written
// before stays written.
bool write_all(int fd, std::string_view data);
