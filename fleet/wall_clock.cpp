// fleet/wall_clock.cpp: the time of day in UTC, and its ISO 8601 text,
// counted from the days since 1970 by the calendar's own rules, the same on
// every system (no C library's gmtime).
#include "fleet/wall_clock.h"

#include <chrono>
#include <cstdio>

namespace fleet {

namespace {

struct CivilDate {
    long long year;
    int month, day;
};

// The proleptic Gregorian date of `days` since 1970-01-01: eras of 400
// years (146,097 days) that start on a 1 March, so that the leap day is
// the last of its year.
CivilDate civil_date(long long days)
{
    days += 719468;  // from 0000-03-01
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long of_era = days - era * 146097;
    long long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    long long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    long long shifted_month = (5 * of_year + 2) / 153;  // March is 0
    int day = static_cast<int>(of_year - (153 * shifted_month + 2) / 5 + 1);
    int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::int64_t wall_clock_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string utc_timestamp(std::int64_t ms)
{
    if (ms < 0)
        return "";
    constexpr std::int64_t kDayMs = 86400000;
    CivilDate date = civil_date(ms / kDayMs);
    std::int64_t of_day = ms % kDayMs;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year, date.month,
                  date.day, static_cast<int>(of_day / 3600000),
                  static_cast<int>(of_day / 60000 % 60), static_cast<int>(of_day / 1000 % 60),
                  static_cast<int>(of_day % 1000));
    return text;
}

}  // namespace fleet
