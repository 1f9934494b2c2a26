#pragma once
// Shorter waits for a running product to close, for the length of a test.

#include "installer/running.h"
#include "tests/support/retry_limits.h"

namespace lumora::testing {

using ScopedStopLimits = ScopedLimits<StopLimits, CurrentStopLimits, SetStopLimits>;

}  // namespace lumora::testing
