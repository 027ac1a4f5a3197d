// platform/front_ends/front_ends.h: the front ends a native program can run under.
#pragma once

// Starts the front end NUV_UI names (tty or script); without it, the
// terminal front end when standard input and output are a terminal, else
// the automation protocol on them. False, after saying why on standard
// error, when there is none to start.
bool start_front_end(const char *program);

// Whether start_front_end would start the terminal front end: a person
// drives the program, rather than a script or another program.
bool terminal_front_end_chosen();
