// platform/front_ends/front_ends.cpp: the choice of the front end a native
// program runs under.
#include "platform/front_ends/front_ends.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/front_ends/script_front_end.h"
#include "platform/front_ends/tty_front_end.h"

// NUV_UI names the front end; without it a person at a terminal gets the
// terminal front end and anything else (a pipe, a test) the protocol.
bool terminal_front_end_chosen()
{
    const char *ui = std::getenv("NUV_UI");
    if (ui == nullptr || ui[0] == '\0')
        return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    return std::strcmp(ui, "tty") == 0;
}

bool start_front_end(const char *program)
{
    const char *ui = std::getenv("NUV_UI");
    bool unset = ui == nullptr || ui[0] == '\0';
    if (terminal_front_end_chosen()) {
        std::string why;
        if (start_tty_front_end(program, why))
            return true;
        std::fprintf(stderr,
                     "%s: the terminal front end cannot start: %s "
                     "(NUV_UI=script gives the automation protocol)\n",
                     program, why.c_str());
        return false;
    }
    if (unset || std::strcmp(ui, "script") == 0) {
        start_script_front_end(STDIN_FILENO, STDOUT_FILENO);
        return true;
    }
    std::fprintf(stderr, "NUV_UI=%s: there is no such front end (this build has: tty, script)\n",
                 ui);
    return false;
}
