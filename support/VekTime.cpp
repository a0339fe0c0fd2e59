// Calendar arithmetic of Vek::Time and its conversions to and from time stamps.
#include "VekTime.h"

#include "VekError.h"

#include <limits>

namespace Vek {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// File times count 100-nanosecond units, ten million of them a second.
constexpr std::int64_t kUnitsPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnix = 11'644'473'600;
// The first year whose file time no longer fits in 64 bits, by the rule callers rely on.
constexpr std::int32_t kLastFileTimeYear = 60096;
// 2037-12-31 23:59:59 UTC, the latest moment format() shows.
constexpr std::time_t kLatestFormatted = 2'145'916'799;

// Rounds toward negative infinity, where C++ division truncates toward zero: floorDiv(-1, 86400)
// is -1, not 0, so one second before 1970 falls on 31 December 1969.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (Hinnant's algorithm, in 400-year eras).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Years are counted from 1 March, so February's leap day ends the shifted year and no leap
    // test is needed; January 2000 belongs to shifted year 1999.
    y -= m <= 2 ? 1 : 0;
    // Floor division keeps yearOfEra in 0..399 for negative years too; an era has 146097 days (400
    // × 365 plus 97 leap days).
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yearOfEra = y - era * 400;
    // (153 × shifted month + 2) / 5 is the first day of each month counted from March: March 0,
    // April 31, May 61.
    const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 makes 1970-01-01 day 0: that date gives era 4, yearOfEra 369, dayOfYear 306 and
    // dayOfEra 135080, and 4 × 146097 + 135080 = 719468.
    return era * 146097 + dayOfEra - 719468;
}

// Counted from 0: 1 March 2024 gives 31 + 29 = 60.
std::int32_t dayOfYearOf(std::int32_t year, std::int32_t month, std::int32_t day)
{
    return static_cast<std::int32_t>(daysFromCivil(year, month, day) - daysFromCivil(year, 1, 1));
}

// Negative for epochs before 1970: 1904 gives -24107 days, which is -2,082,844,800 seconds.
std::int64_t epochSeconds(std::int32_t epochYear)
{
    return daysFromCivil(epochYear, 1, 1) * kSecondsPerDay;
}

// The calendar fields of a count of seconds (and its fraction) since 1970 UTC.
Time fromUnix(std::int64_t seconds, std::int32_t millisecond, std::int32_t microsecond)
{
    // Floor division keeps secondOfDay in 0..86399 for negative counts: -1 gives day -1 and second
    // 86399, which is 23:59:59.
    const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;

    // Counts days from 0000-03-01, so this runs daysFromCivil backwards.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    // The subtractions take out the leap days, so dividing by 365 gives 0..399; the dayOfEra /
    // 146096 term keeps the era's last day, 146096, in year 399 instead of 400.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfShiftedYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month-start formula, with 0 standing for March and 11 for February.
    const std::int64_t shiftedMonth = (5 * dayOfShiftedYear + 2) / 153;
    const std::int64_t day = dayOfShiftedYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // Shifted years begin in March, so January and February belong to the next calendar year.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // A count of seconds whose year does not fit in int32 throws here.
    if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max())
        VEK_THROW(InternalError, "invalidtimeerror");

    Time time;
    time.year = static_cast<std::int32_t>(year);
    time.month = static_cast<std::int32_t>(month);
    time.day = static_cast<std::int32_t>(day);
    time.dayOfYear = dayOfYearOf(time.year, time.month, time.day);
    time.hour = static_cast<std::int32_t>(secondOfDay / 3600);
    time.minute = static_cast<std::int32_t>(secondOfDay / 60 % 60);
    time.second = static_cast<std::int32_t>(secondOfDay % 60);
    time.millisecond = millisecond;
    time.microsecond = microsecond;
    return time;
}

std::int64_t unixSeconds(const Time& time)
{
    return daysFromCivil(time.year, time.month, time.day) * kSecondsPerDay + time.hour * 3600LL + time.minute * 60LL +
           time.second;
}

// Seconds that local time is ahead of UTC at the given moment, daylight saving included.
std::int64_t localOffset(std::int64_t utcSeconds)
{
    const std::time_t moment = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

} // namespace

// The year is not range-checked; the day is checked against its month, so 29 February 2023 throws
// and 29 February 2024 does not.
Time::Time(std::int32_t year_, std::int32_t month_, std::int32_t day_, std::int32_t hour_, std::int32_t minute_,
           std::int32_t second_, std::int32_t millisecond_, std::int32_t microsecond_)
{
    if (month_ < 1 || month_ > 12 || day_ < 1 || day_ > daysInMonth(year_, month_) || hour_ < 0 || hour_ > 23 ||
        minute_ < 0 || minute_ > 59 || second_ < 0 || second_ > 59 || millisecond_ < 0 || millisecond_ > 999 ||
        microsecond_ < 0 || microsecond_ > 999)
        VEK_THROW(InternalError, "invalidtimeerror");
    year = year_;
    month = month_;
    day = day_;
    dayOfYear = dayOfYearOf(year_, month_, day_);
    hour = hour_;
    minute = minute_;
    second = second_;
    millisecond = millisecond_;
    microsecond = microsecond_;
}

bool Time::isLeapYear(std::int32_t year)
{
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t Time::daysInMonth(std::int32_t year, std::int32_t month)
{
    static constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    // kDays holds 28 for February; the leap day is added here.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

Time Time::fromSeconds(std::int64_t seconds, std::int32_t epochYear)
{
    std::int64_t result = 0;
    // Throws where the epoch's seconds plus the count leave the int64 range.
    if (__builtin_add_overflow(epochSeconds(epochYear), seconds, &result))
        VEK_THROW(InternalError, "invalidtimeerror");
    // Here result is local time read as UTC. The offset at result gives a first guess at the UTC
    // moment, and the offset at that guess is subtracted, which picks the right one near a
    // daylight-saving change. With +3600 in force, result goes back one hour.
    if (epochYear == kMacintoshEpoch) {
        // The stamp is local time: take the offset in force at that moment, not today's.
        result -= localOffset(result - localOffset(result));
    }
    return fromUnix(result, 0, 0);
}

Time Time::fromFileTime(std::uint64_t units)
{
    // A fraction of 1,234,567 units gives 123 ms and 456 µs, and the last 100 ns are dropped. Even
    // the largest input divided by 10^7 is about 1.8 × 10^12 seconds, which fits int64.
    const auto seconds = static_cast<std::int64_t>(units / kUnitsPerSecond);
    const auto fraction = static_cast<std::int32_t>(units % kUnitsPerSecond);
    return fromUnix(seconds - kFileTimeToUnix, fraction / 10000, fraction / 10 % 1000);
}

Time Time::fromTimespec(const std::timespec& time)
{
    // tv_nsec 123,456,789 gives 123 ms and 456 µs; nanoseconds below a microsecond are dropped.
    const auto nanoseconds = static_cast<std::int32_t>(time.tv_nsec);
    return fromUnix(time.tv_sec, nanoseconds / 1'000'000, nanoseconds / 1000 % 1000);
}

Time Time::now()
{
    std::timespec moment{};
    clock_gettime(CLOCK_REALTIME, &moment);
    return fromTimespec(moment);
}

std::int64_t Time::secondsSince(std::int32_t epochYear) const
{
    std::int64_t seconds = unixSeconds(*this);
    // Undoes fromSeconds: Macintosh stamps count local wall-clock seconds, so the offset is added
    // back.
    if (epochYear == kMacintoshEpoch)
        seconds += localOffset(seconds);
    return seconds - epochSeconds(epochYear);
}

std::uint64_t Time::toFileTime() const
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    if (year < 1601)
        return 0;
    if (year >= kLastFileTimeYear)
        return kLargest;
    // Not negative, as year is at least 1601 here.
    const auto seconds = static_cast<std::uint64_t>(unixSeconds(*this) + kFileTimeToUnix);
    std::uint64_t units = 0;
    // The fraction adds at most 9,999,990 units.
    if (__builtin_mul_overflow(seconds, static_cast<std::uint64_t>(kUnitsPerSecond), &units) ||
        __builtin_add_overflow(units, static_cast<std::uint64_t>(millisecond * 10000 + microsecond * 10), &units))
        return kLargest;
    return units;
}

std::timespec Time::toTimespec() const
{
    std::timespec result{};
    result.tv_sec = static_cast<std::time_t>(unixSeconds(*this));
    result.tv_nsec = millisecond * 1'000'000L + microsecond * 1000L;
    return result;
}

std::string Time::format(const std::string& pattern) const
{
    std::tm fields{};
    // Shown times stay within the 32-bit time_t range; outside it the nearest bound is shown.
    if (year < 1970) {
        // Outside the range, the bound is broken up as UTC through gmtime_r, not as local time.
        const std::time_t earliest = 0;
        gmtime_r(&earliest, &fields);
    } else if (year > 2037) {
        gmtime_r(&kLatestFormatted, &fields);
    } else {
        const auto moment = static_cast<std::time_t>(unixSeconds(*this));
        // Falls back to UTC when the local time cannot be worked out.
        if (localtime_r(&moment, &fields) == nullptr)
            gmtime_r(&moment, &fields);
    }
    char buffer[127];
    // strftime gives 0 when the text and its NUL do not fit the 127 bytes, and the result is then
    // empty.
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &fields);
    return std::string(buffer, length);
}

} // namespace Vek
