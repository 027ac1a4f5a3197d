// fleet/linux/system_usage.cpp: the parts of nuv-fleet --help that tell
// how it works on Linux: discover's neighbour pass, the signals that count
// as Ctrl-C, the TFTP ports' privilege, the manual page.
#include "fleet/system_usage.h"

namespace fleet {

// Five texts, in the initializer's order: the discover command's help (ARP on an attached network,
// port 80 directly behind a router), its three sweep options with ranges and defaults, what one,
// two and three Ctrl-C, SIGTERM or SIGHUP do, the Linux reasons for exit status 2 (including the
// TFTP ports' privilege and the setcap advice), and the pointer to the manual page. Every line
// ends in '\n', and continuation lines are indented to line up with the rest of the help.
const SystemUsage kSystemUsage = {
    "  discover    find the NUV devices on a network: on a network this PC is\n"
    "              attached to, each address is asked for its Ethernet address\n"
    "              (ARP) and those that answer are tried on port 80; behind a\n"
    "              router each address is tried on port 80 directly. Each that\n"
    "              takes the connection is read as the program reads it; a web\n"
    "              server that is not a NUV is left out\n",
    "      --sweep-rate N   discover: neighbour requests a second on an attached\n"
    "                       network, 10 to 20000 (default 2000)\n"
    "      --sweep-parallel N  discover: port 80 connections at once, 1 to 512\n"
    "                       (default 64)\n"
    "      --sweep-limit S  discover: an address silent for S seconds is taken as\n"
    "                       empty, 0.1 to 10 (default 1)\n",
    "Ctrl-C (or SIGTERM, SIGHUP) once: no further device is started and the\n"
    "running ones finish. Twice: the running ones are cancelled through Cancel\n"
    "on their screens. A third time kills them. The report says what was done.\n",
    "  2  bad input: an option, the list, the ranges, an earlier report; a report\n"
    "     or list another run holds; or, for upgrade, a program that may not\n"
    "     serve TFTP (ports 69 to 168: run as root, or sudo setcap\n"
    "     cap_net_bind_service=+ep on the program)\n",
    "\n"
    "The manual page nuv-fleet(1) names every field of the report and every\n"
    "value of its outcome.\n",
};

}  // namespace fleet
