// Vek::Time: calendar checks, epoch and file-time conversions, formatting in local time.
#include "VekTime.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

namespace {

// Sets the local time zone for one test and restores the previous one.
class TimeZone {
public:
    // The old TZ is kept only if it was set, and tzset makes the C library read the new zone
    // before any conversion.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the saved zone, or removes TZ when there was none, and calls tzset again so later
    // tests see it.
    ~TimeZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone twice.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(TimeTest, CalendarValuesAreChecked)
{
    // Gregorian rules: 1900 divides by 100 but not by 400, 2000 by 400; invalid values throw
    // Vek::InternalError with the key "invalidtimeerror".
    const struct {
        int year, month, day, hour;
        bool valid;
        const char* why;
    } kCases[] = {
        {1900, 2, 29, 0, false, "1900 is no leap year"},
        {2000, 2, 29, 0, true, "2000 is a leap year"},
        {2004, 2, 29, 0, true, "every fourth year"},
        {2001, 2, 29, 0, false, "an ordinary year"},
        {2001, 4, 31, 0, false, "April has 30 days"},
        {2001, 12, 31, 23, true, "last moment of a year"},
        {2001, 0, 1, 0, false, "month 0"},
        {2001, 13, 1, 0, false, "month 13"},
        {2001, 1, 0, 0, false, "day 0"},
        {2001, 1, 1, 24, false, "hour 24"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        if (c.valid) {
            EXPECT_NO_THROW(Vek::Time(c.year, c.month, c.day, c.hour));
            continue;
        }
        try {
            Vek::Time(c.year, c.month, c.day, c.hour);
            ADD_FAILURE() << "accepted";
        } catch (const Vek::InternalError& e) {
            EXPECT_EQ(e.key(), "invalidtimeerror");
        }
    }
    // dayOfYear counts from 0: 1 March 2000 has 31 + 29 = 60 days before it, and 31 December of
    // the 365-day year 2001 is 364.
    EXPECT_EQ(Vek::Time(2000, 3, 1).dayOfYear, 60);
    EXPECT_EQ(Vek::Time(2001, 12, 31).dayOfYear, 364);
}

TEST(TimeTest, UnixSecondsRoundTrip)
{
    // 951782400 is 11016 whole days after 1970; -12219292801 is the last second of 14 October
    // 1582, a day the Gregorian reform skipped, so the calendar runs on proleptically.
    const struct {
        std::int64_t seconds;
        Vek::Time time;
    } kCases[] = {
        {0, Vek::Time(1970, 1, 1)},
        {-1, Vek::Time(1969, 12, 31, 23, 59, 59)},
        {951782400, Vek::Time(2000, 2, 29)},
        {1'700'000'000, Vek::Time(2023, 11, 14, 22, 13, 20)},
        {4'102'444'800, Vek::Time(2100, 1, 1)},
        {-2'208'988'800, Vek::Time(1900, 1, 1)},
        {-12'219'292'801, Vek::Time(1582, 10, 14, 23, 59, 59)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.seconds);
        const Vek::Time time = Vek::Time::fromSeconds(c.seconds, Vek::Time::kUnixEpoch);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(time.secondsSince(Vek::Time::kUnixEpoch), c.seconds);
    }
    // The epoch is given as a year: from 2000, -1 second is the last second of 1999 and 2 January
    // is 86400 seconds on.
    EXPECT_EQ(Vek::Time::fromSeconds(-1, 2000), Vek::Time(1999, 12, 31, 23, 59, 59));
    EXPECT_EQ(Vek::Time(2000, 1, 2).secondsSince(2000), 86400);
}

TEST(TimeTest, MacintoshSecondsCountLocalTime)
{
    {
        TimeZone zone("UTC0");
        EXPECT_EQ(Vek::Time::fromSeconds(0, Vek::Time::kMacintoshEpoch), Vek::Time(1904, 1, 1));
    }
    {
        // The POSIX zone XXX-1 is one hour east of UTC, so local midnight on 1 January 1904 is
        // 23:00 the day before in UTC, and secondsSince turns it back into 0.
        TimeZone zone("XXX-1");
        const Vek::Time time = Vek::Time::fromSeconds(0, Vek::Time::kMacintoshEpoch);
        EXPECT_EQ(time, Vek::Time(1903, 12, 31, 23));
        EXPECT_EQ(time.secondsSince(Vek::Time::kMacintoshEpoch), 0);
        // Unix stamps are UTC whatever the zone.
        EXPECT_EQ(Vek::Time::fromSeconds(0, Vek::Time::kUnixEpoch), Vek::Time(1970, 1, 1));
    }
    {
        // The offset is the one in force at the stamp: daylight saving time in July.
        TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
        // The difference of two Unix counts is the 1904-based count of 2021-07-01 12:00 with no
        // zone in it; read as local time under EDT, four hours behind UTC in July, it becomes
        // 16:00 UTC.
        const std::int64_t julyNoon = Vek::Time(2021, 7, 1, 12).secondsSince(Vek::Time::kUnixEpoch) -
                                      Vek::Time(1904, 1, 1).secondsSince(Vek::Time::kUnixEpoch);
        const Vek::Time time = Vek::Time::fromSeconds(julyNoon, Vek::Time::kMacintoshEpoch);
        EXPECT_EQ(time, Vek::Time(2021, 7, 1, 16));
        EXPECT_EQ(time.secondsSince(Vek::Time::kMacintoshEpoch), julyNoon);
    }
}

TEST(TimeTest, FileTimes)
{
    // File times count 100-nanosecond units from 1601; kUnixStart is the 11644473600 seconds to
    // 1970 times 10^7.
    constexpr std::uint64_t kUnixStart = 116'444'736'000'000'000ULL;
    constexpr std::uint64_t kAllBits = std::numeric_limits<std::uint64_t>::max();

    EXPECT_EQ(Vek::Time::fromFileTime(0), Vek::Time(1601, 1, 1));
    const Vek::Time fraction = Vek::Time::fromFileTime(kUnixStart + 1'234'567);
    // 1234567 units are 0.1234567 seconds: the last two arguments are 123 milliseconds and 456
    // microseconds, and the trailing 7 units are dropped.
    EXPECT_EQ(fraction, Vek::Time(1970, 1, 1, 0, 0, 0, 123, 456));
    EXPECT_EQ(fraction.toFileTime(), kUnixStart + 1'234'560) << "units below a microsecond are dropped";

    // Times outside the 64-bit range clamp: before 1601 to 0, and late enough to overflow to all
    // bits.
    const struct {
        Vek::Time time;
        std::uint64_t units;
        const char* why;
    } kCases[] = {
        {Vek::Time(1600, 12, 31, 23, 59, 59), 0, "before 1601"},
        {Vek::Time(1601, 1, 1), 0, "the start"},
        {Vek::Time(1970, 1, 1), kUnixStart, "the Unix epoch"},
        {Vek::Time(60096, 1, 1), kAllBits, "from 60096 on"},
        {Vek::Time(60095, 1, 1), kAllBits, "past 64 bits before 60096"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.time.toFileTime(), c.units);
    }
    // A date late in 60050 still fits, and round-trips to the microsecond.
    const Vek::Time late(60050, 6, 30, 1, 2, 3, 4, 5);
    EXPECT_EQ(Vek::Time::fromFileTime(late.toFileTime()), late);
}

TEST(TimeTest, TimespecKeepsMicroseconds)
{
    const Vek::Time time(2021, 3, 4, 5, 6, 7, 123, 456);
    const std::timespec stamp = time.toTimespec();
    EXPECT_EQ(stamp.tv_nsec, 123'456'000);
    EXPECT_EQ(Vek::Time::fromTimespec(stamp), time);

    // One nanosecond before the Unix epoch; the part below a microsecond is dropped, giving 999 ms
    // and 999 µs.
    const std::timespec before{-1, 999'999'999};
    EXPECT_EQ(Vek::Time::fromTimespec(before), Vek::Time(1969, 12, 31, 23, 59, 59, 999, 999));
}

TEST(TimeTest, FormatShowsLocalTimeWithinBounds)
{
    {
        TimeZone zone("UTC0");
        EXPECT_EQ(Vek::Time(2021, 3, 4, 5, 6, 7).format("%Y%m%d%H%M%S "), "20210304050607 ");
    }
    {
        TimeZone zone("XXX-1");
        // One hour east of UTC: 05:06 UTC shows as 06:06.
        EXPECT_EQ(Vek::Time(2021, 3, 4, 5, 6, 7).format("%H:%M"), "06:06");
    }
    // West of Greenwich too, the bounds show as themselves, not shifted.
    TimeZone zone("EST5");
    // Formatting clamps to the span from 1970 to the end of 2037: 1960 shows as 1970, and 23:00
    // UTC on 31 December 1969 shows as the first second of 1970 rather than an EST evening.
    EXPECT_EQ(Vek::Time(1960, 5, 5).format("%Y"), "1970");
    EXPECT_EQ(Vek::Time(1969, 12, 31, 23).format("%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
    EXPECT_EQ(Vek::Time(2040, 1, 1).format("%Y-%m-%d %H:%M:%S"), "2037-12-31 23:59:59");

    // A format of 126 characters is copied through, while 127 gives an empty result.
    EXPECT_EQ(Vek::Time().format(std::string(126, 'x')), std::string(126, 'x'));
    EXPECT_EQ(Vek::Time().format(std::string(127, 'x')), "");
}

} // namespace
