// fleet/stop_requests.h: the person's requests to stop the run, counted.
//
// A Ctrl-C, and on Linux SIGTERM and SIGHUP (a dropped session) too, is one
// request; the scheduler takes them one level at a time (scheduler.h). The
// handler only counts and wakes the fleet's wait: everything else happens
// in the fleet's own loop.
#pragma once

#include <string>

namespace fleet {

// Installs the handlers; false with `why` when it cannot.
bool install_stop_requests(std::string &why);

// One request from the program itself, as a Ctrl-C is one: the Stop
// button of nuv-fleet's window. Safe from any thread.
void request_stop();

// How many requests came since the last call.
int take_stop_requests();

// Whether a request came that is not yet taken (a pass that checks now and
// then, such as discover's sweep, ends on it and leaves it to be taken).
bool stop_requested();

}  // namespace fleet
