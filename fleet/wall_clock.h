// fleet/wall_clock.h: the time of day for reports and logs, in UTC,
// apart from the steady clock that measures the waits.
#pragma once

#include <cstdint>
#include <string>

namespace fleet {

// Milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t wall_clock_ms();

// ISO 8601 in UTC to the millisecond: "2026-12-13T08:35:15.123Z".
std::string utc_timestamp(std::int64_t ms);

}  // namespace fleet
