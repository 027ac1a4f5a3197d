// fleet/wall_clock.cpp: the time of day in UTC, and its ISO 8601 text.
#include "fleet/wall_clock.h"

#include <cstdio>
#include <ctime>

namespace fleet {

std::int64_t wall_clock_ms()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string utc_timestamp(std::int64_t ms)
{
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    if (ms < 0 || gmtime_r(&seconds, &utc) == nullptr)
        return "";
    char text[96];  // room for any int fields, so the compiler sees no cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

}  // namespace fleet
