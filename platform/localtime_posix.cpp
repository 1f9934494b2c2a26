/*
 * Turns a time into local calendar fields through the reentrant localtime_r.
 */
#include <time.h>

#include "platform/localtime.h"

namespace lumora::platform {

bool LocalCalendar(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

}  // namespace lumora::platform
