/*
 * Converts with localtime_r, which fills the caller's tm, not shared storage.
 */
#include <time.h>

#include "base/localtime.h"

namespace lumora::base {

bool LocalCalendar(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

}  // namespace lumora::base
