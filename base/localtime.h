#pragma once
// The local time zone: turning a point in time into the local calendar
// (the C library spells it differently on each OS: one file per OS).

#include <ctime>

namespace lumora::base {

// Fills `out` with the local calendar time of `t` (seconds since the Unix
// epoch). False when the system cannot express that time.
bool LocalCalendar(std::time_t t, std::tm& out);

}  // namespace lumora::base
