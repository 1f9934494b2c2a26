/*
 * Reads the time, breaks it into local calendar fields and prints those fields as fixed-width
 * text. Now() is where time enters, so a test source reaches LocalNow() too; the text functions
 * work from the LocalTime they get and read no clock.
 */
#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/localtime.h"

namespace lumora::clock {

namespace {

std::atomic<NowSource> testSource{nullptr};

template <class... Args>
std::string Print(const char* format, Args... args) {
    char buffer[128];  // room for six ints at full width
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf returns the length the full text needs, even when it was cut, so the count is
    // capped at the 127 characters stored; an error (negative) gives an empty string.
    return std::string(buffer, n > 0 ? std::min(static_cast<size_t>(n), sizeof buffer - 1) : 0);
}

}  // namespace

TimePoint Now() {
    if (const NowSource source = testSource.load(std::memory_order_acquire)) return source();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

LocalTime ToLocal(TimePoint t) {
    // floor goes to the earlier second before 1970 too: -0.5 s becomes -1, where a plain cast
    // gives 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::tm tm{};
    if (!base::LocalCalendar(static_cast<std::time_t>(seconds), tm)) return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime LocalNow() { return ToLocal(Now()); }

std::string DateText(const LocalTime& t) { return Print("%04d-%02d-%02d", t.Year, t.Month, t.Day); }

std::string DateTimeText(const LocalTime& t) {
    return Print("%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

std::string CompactDate(const LocalTime& t) { return Print("%04d%02d%02d", t.Year, t.Month, t.Day); }

std::string CompactTime(const LocalTime& t) { return Print("%02d%02d%02d", t.Hour, t.Minute, t.Second); }

void SetNowForTesting(NowSource source) { testSource.store(source, std::memory_order_release); }

}  // namespace lumora::clock
