// programs/command_line.h: what a native upgrader does before its first
// screen: its command line (--help, --version, nothing else) and the check
// that it may serve TFTP at all. The Windows programs have neither: they
// ignore their command line.
#pragma once

// -1 when the program is to run (no arguments), otherwise the status to
// end with: 0 after --help or --version (on standard output), 2 after a
// bad option or any argument (the reason and where help is, on standard
// error). Options as GNU tools take them: -h, -V, an unambiguous beginning
// of a long name, "--" ends the options.
int take_command_line(const char *program, int argc, char **argv);

// False, after telling on standard error what to do, when the system
// refuses the TFTP ports for lack of privilege. A port in use, or any other
// trouble, is left to the listener, which takes the next port as ever.
bool may_serve_tftp(const char *program);
