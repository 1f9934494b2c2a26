// Local calendar time and the fixed-width texts printed from it.
#include "base/clock.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// The widths are fixed by leading zeros: the year 999 prints as "0999" and midnight as "000000",
// so the compact forms stay at eight and six digits.
TEST(Clock, Texts) {
    struct Case {
        clock::LocalTime t;
        const char* date;
        const char* dateTime;
        const char* compactDate;
        const char* compactTime;
    };
    const Case cases[] = {
        {{2026, 1, 27, 11, 22, 12}, "2026-01-27", "2026-01-27 11:22:12", "20260127", "112212"},
        {{2026, 12, 31, 23, 59, 59}, "2026-12-31", "2026-12-31 23:59:59", "20261231", "235959"},
        {{999, 2, 3, 0, 0, 0}, "0999-02-03", "0999-02-03 00:00:00", "09990203", "000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dateTime);
        EXPECT_EQ(clock::DateText(c.t), c.date);
        EXPECT_EQ(clock::DateTimeText(c.t), c.dateTime);
        EXPECT_EQ(clock::CompactDate(c.t), c.compactDate);
        EXPECT_EQ(clock::CompactTime(c.t), c.compactTime);
    }
}

TEST(Clock, LocalCalendarOfAPointInTime) {
    struct Case {
        int year, month, day, hour, minute, second;
    };
    // Holds a leap day and the last second of a year. With the fraction added below, rounding up
    // would turn 1999-12-31 23:59:59 into the first second of 2000.
    const Case cases[] = {
        {2026, 1, 27, 11, 22, 12},
        {2024, 2, 29, 0, 0, 0},
        {1999, 12, 31, 23, 59, 59},
        {2038, 6, 1, 12, 30, 5},
    };
    for (const Case& c : cases) {
        // The expected fields are local time going in and coming out, so no time zone is written
        // into the table.
        const clock::TimePoint t = testing::LocalTimePoint(c.year, c.month, c.day, c.hour, c.minute, c.second);
        // Fractions of a second are dropped, not rounded.
        const clock::LocalTime local = clock::ToLocal(t + 999'999'999ns);
        EXPECT_EQ(local.Year, c.year);
        EXPECT_EQ(local.Month, c.month);
        EXPECT_EQ(local.Day, c.day);
        EXPECT_EQ(local.Hour, c.hour);
        EXPECT_EQ(local.Minute, c.minute);
        EXPECT_EQ(local.Second, c.second);
    }
}

TEST(Clock, NowFollowsTheTestClockAndThenTheSystemAgain) {
    const auto start = testing::LocalTimePoint(2026, 1, 27, 23, 59, 59);
    {
        // The fake clock rules until the end of this block; the checks after it need the system
        // clock back.
        testing::FakeClock fake(start);
        EXPECT_EQ(clock::Now(), start);
        // One second past 23:59:59 on the 27th has to change the date along with the time.
        fake.Advance(1s);
        EXPECT_EQ(clock::DateTimeText(clock::LocalNow()), "2026-01-28 00:00:00");
    }
    // Real time moves on between calls, so the value is held between two readings of the system
    // clock rather than compared with one.
    const auto before = std::chrono::system_clock::now();
    const auto now = clock::Now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace lumora
