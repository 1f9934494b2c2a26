#pragma once
// Wall-clock time for the engine: the current time, its local calendar form,
// and the fixed-width texts the engine prints from it (log lines and log file
// names, backup folder names, the install date).

#include <chrono>
#include <string>

namespace lumora::clock {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// A local calendar time: Month 1-12, Day 1-31, Hour 0-23. All fields are 0
// when the system cannot express the time.
struct LocalTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

// The current time (the test source's answer while one is set).
TimePoint Now();

// The local calendar time of `t`, to the whole second (fractions dropped).
LocalTime ToLocal(TimePoint t);

// ToLocal(Now()).
LocalTime LocalNow();

// "2026-01-27"
std::string DateText(const LocalTime& t);
// "2026-01-27 11:22:12"
std::string DateTimeText(const LocalTime& t);
// "20260127"
std::string CompactDate(const LocalTime& t);
// "112212"
std::string CompactTime(const LocalTime& t);

// Tests only: makes Now() answer `source()` from here on; nullptr returns to
// the system clock. Not to be called while other threads read the clock.
using NowSource = TimePoint (*)();
void SetNowForTesting(NowSource source);

}  // namespace lumora::clock
