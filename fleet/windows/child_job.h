// fleet/windows/child_job.h: what the Windows side adds to the programs it
// runs (child_process.h): the exit code of one it ended, and a way to let
// them all go on without the fleet.
#pragma once

#include <windows.h>

namespace fleet {

// The exit code of a program nuv-fleet ended: 128 + 9, what a kill leaves
// on Linux, so that a report reads alike on both systems.
constexpr UINT kKilledStatus = 137;

// The programs started so far and later are no longer ended with the fleet
// (they all run in its job): for a console that is closing, whose process
// Windows is about to end.
void leave_children_running();

}  // namespace fleet
