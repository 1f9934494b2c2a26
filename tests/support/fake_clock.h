#pragma once
// A settable clock for tests of code that reads installer/clock.h, and the
// points in time that local calendar times name.

#include <atomic>
#include <chrono>
#include <ctime>

#include "base/clock.h"

namespace lumora::testing {

// While it lives, clock::Now() answers the time it holds. One at a time.
class FakeClock {
public:
    explicit FakeClock(clock::TimePoint start) {
        Set(start);
        clock::SetNowForTesting(&Read);
    }
    ~FakeClock() { clock::SetNowForTesting(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Set(clock::TimePoint t) { Now().store(t.time_since_epoch().count()); }
    void Advance(std::chrono::nanoseconds d) { Now().fetch_add(d.count()); }

private:
    static std::atomic<long long>& Now() {
        static std::atomic<long long> ns{0};
        return ns;
    }
    static clock::TimePoint Read() { return clock::TimePoint(std::chrono::nanoseconds(Now().load())); }
};

// The point in time of a local calendar time (as the C library's mktime
// sees the local zone).
inline clock::TimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return clock::TimePoint(std::chrono::seconds(t));
}

}  // namespace lumora::testing
