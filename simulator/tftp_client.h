// simulator/tftp_client.h: the simulated device's TFTP fetch of a firmware image, driven by the
// main poll loop.
#pragma once

#include <poll.h>
#include <string>
#include <vector>

#include "simulator/options.h"
#include "simulator/sim_log.h"
#include "simulator/tftp_fetch.h"

namespace sim {

// Starts fetch `number` for a valid upgrade command: the read request goes
// out after the idle wait.
void begin_fetch(TftpFetch &fetch, const Options &options, long number, const UpgradeParts &upgrade,
                 Clock::time_point now);
// True while the fetch needs the loop (its sockets, its timer or its command).
bool fetch_busy(const TftpFetch &fetch);
// True while a new upgrade command must wait: the fetch has not yet got
// its image or given up.
bool fetch_in_progress(const TftpFetch &fetch);
// Adds the fetch's sockets to `fds`; returns how many were added.
int fetch_poll_fds(const TftpFetch &fetch, pollfd *fds, int room);
// Reads every datagram waiting on `fd` and answers as the device would.
void fetch_readable(TftpFetch &fetch, int fd, Clock::time_point now);
// Runs the timers and watches the command; call on every round.
void fetch_tick(TftpFetch &fetch, Clock::time_point now);
// When the fetch next needs a call of fetch_tick.
Clock::time_point fetch_wakeup(const TftpFetch &fetch);
// Closes the sockets and stops a command; the fetch becomes idle.
void end_fetch(TftpFetch &fetch);

// The version text in an image's header: NUL-terminated at offset 92,
// at most 32 bytes. False when the image has no such text.
bool header_version(const std::vector<unsigned char> &image, std::string &version);

}  // namespace sim
