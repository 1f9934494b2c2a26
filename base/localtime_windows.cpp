/*
 * Converts with _localtime64_s, which reports success as zero, not a pointer.
 */
#include <time.h>

#include "base/localtime.h"

namespace lumora::base {

bool LocalCalendar(std::time_t t, std::tm& out) {
    const __time64_t t64 = t;
    return _localtime64_s(&out, &t64) == 0;
}

}  // namespace lumora::base
