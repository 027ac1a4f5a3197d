// fleet/windows/system_usage.cpp: the parts of nuv-fleet --help that tell
// how it works on Windows: discover without a neighbour pass, the console's
// Ctrl-C and its closing, no privilege for the TFTP ports, the upgraders'
// windows, examples with Windows' paths and its `set`, and where to read
// more.
#include "fleet/system_usage.h"

namespace fleet {

// Five texts, taken by SystemUsage's members in the order they are declared: the discover command,
// the sweep options, what Ctrl-C and closing the console do, the line for exit status 2, and the
// examples with the Windows notes. Adjacent literals join into one string each, and every line
// ends with its own "\n", so a text is printed as it stands. The --sweep-rate line keeps the
// option's range although Windows does nothing with it, so the same command lines are accepted on
// both systems.
const SystemUsage kSystemUsage = {
    "  discover    find the NUV devices on a network: each address is tried on\n"
    "              port 80 (Windows has no neighbour pass); each that takes the\n"
    "              connection is read as the program reads it; a web server that\n"
    "              is not a NUV is left out\n",
    "      --sweep-rate N   discover: taken, and unused on Windows (it paces the\n"
    "                       neighbour pass of Linux), 10 to 20000\n"
    "      --sweep-parallel N  discover: port 80 connections at once, 1 to 512\n"
    "                       (default 64)\n"
    "      --sweep-limit S  discover: an address silent for S seconds is taken as\n"
    "                       empty, 0.1 to 10 (default 1)\n",
    "Ctrl-C (or Ctrl-Break) once: no further device is started and the running\n"
    "ones finish. Twice: the running ones are cancelled through Cancel on their\n"
    "screens. A third time ends them. The report says what was done. Closing\n"
    "the console ends nuv-fleet within seconds (Windows allows no more): the\n"
    "running upgraders are left to finish on their own screens, and the report\n"
    "tells what each had reached.\n",
    "  2  bad input: an option, the list, the ranges, an earlier report; a report\n"
    "     or list another run holds\n",
    "\n"
    "Examples, in a Command Prompt in the folder of nuv-fleet.exe (in PowerShell,\n"
    ".\\nuv-fleet; $env:NUV_FLEET_PASSWORD = \"...\" sets the password):\n"
    "  nuv-fleet discover 10.1.0.0/24 --list C:\\NUV\\devices.txt\n"
    "  set NUV_FLEET_PASSWORD=...\n"
    "  nuv-fleet upgrade C:\\NUV\\devices.txt --report C:\\NUV\\upgrade.json\n"
    "\n"
    "On Windows each upgrader (nuv-upgrade.exe beside nuv-fleet.exe) shows its\n"
    "real windows, and nuv-fleet takes them through their screens from outside\n"
    "as a person would: leave them alone while it runs. The TFTP ports need no\n"
    "privilege; Windows Firewall asks about each upgrader once. The files it\n"
    "writes are readable by their owner alone. NUV_FLEET_SCREEN_PAUSE=MS leaves\n"
    "each new screen MS milliseconds (up to 10000) before it is answered, to\n"
    "watch or record a run. README.txt beside it tells how to start, and names\n"
    "every field of the report and the exit statuses. nuv-fleet-window.exe is\n"
    "the same in a window: a list of devices to check, read and upgrade.\n",
};

}  // namespace fleet
