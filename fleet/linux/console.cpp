// fleet/linux/console.cpp: the terminal the view is written to on Linux: a
// terminal redraws it in place, anything else gets plain lines; the size
// from the terminal itself (TIOCGWINSZ).
#include "fleet/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "common/write_all.h"

namespace fleet {

bool redraws_in_place(int fd) { return isatty(fd) == 1; }

bool console_size(int fd, int &columns, int &rows)
{
    winsize size{};
    if (isatty(fd) != 1 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
        size.ws_row == 0)
        return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool write_text(int fd, std::string_view text) { return write_all(fd, text); }

// Nothing of the terminal is changed.
void restore_console() {}

}  // namespace fleet
