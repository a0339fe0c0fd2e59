// Vek::Time: the calendar record of file times and the conversions between it and time stamps.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Vek {

// A moment in UTC, broken into calendar fields. format() shows it in local time.
class Time {
public:
    // Macintosh stamps count local time from this year; every other epoch counts UTC.
    static constexpr std::int32_t kMacintoshEpoch = 1904;
    static constexpr std::int32_t kUnixEpoch = 1970;

    std::int32_t year = 2000;
    std::int32_t month = 1;
    std::int32_t day = 1;
    // Days since 1 January of the year, from 0; derived from year, month and day.
    std::int32_t dayOfYear = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t millisecond = 0;
    std::int32_t microsecond = 0;

    Time() = default;
    // Throws "invalidtimeerror" for a field outside its range (29 February only in leap years).
    Time(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour = 0, std::int32_t minute = 0,
         std::int32_t second = 0, std::int32_t millisecond = 0, std::int32_t microsecond = 0);

    // Seconds since 1 January of epochYear; negative counts reach back before the epoch.
    static Time fromSeconds(std::int64_t seconds, std::int32_t epochYear);
    // 100-nanosecond units since 1 January 1601, the platform-neutral file time.
    static Time fromFileTime(std::uint64_t units);
    static Time fromTimespec(const std::timespec& time);
    static Time now();

    // Whole seconds since 1 January of epochYear; the fraction is dropped.
    std::int64_t secondsSince(std::int32_t epochYear) const;
    // 0 before 1601; all bits set from 60096 on, or wherever the count would overflow.
    std::uint64_t toFileTime() const;
    std::timespec toTimespec() const;

    // strftime of the local time, at most 126 characters; years before 1970 show as
    // 1970-01-01 00:00:00 and years after 2037 as 2037-12-31 23:59:59.
    std::string format(const std::string& pattern) const;

    bool operator==(const Time&) const = default;

    static bool isLeapYear(std::int32_t year);
    static std::int32_t daysInMonth(std::int32_t year, std::int32_t month);
};

} // namespace Vek
