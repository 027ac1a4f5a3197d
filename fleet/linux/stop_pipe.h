// fleet/linux/stop_pipe.h: the pipe the signal handlers write a byte to for
// each stop request (stop_requests.h), for the polls of the Linux side: the
// fleet's wait and discover's passes watch it beside their sockets.
#pragma once

namespace fleet {

// The end to poll for reading: readable while a request waits to be taken.
int stop_pipe_fd();

}  // namespace fleet
