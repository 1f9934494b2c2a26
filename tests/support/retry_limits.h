#pragma once
// Shorter waits for files another program holds, for the length of a test.

#include "installer/retry.h"

namespace lumora::testing {

// Sets limits of the whole process for the object's lifetime and puts the
// earlier ones back when it goes.
template <typename Limits, Limits (*Current)(), void (*Set)(const Limits&)>
class ScopedLimits {
public:
    explicit ScopedLimits(Limits limits) : previous_(Current()) { Set(limits); }
    ~ScopedLimits() { Set(previous_); }
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

private:
    Limits previous_;
};

using ScopedRetryLimits = ScopedLimits<RetryLimits, CurrentRetryLimits, SetRetryLimits>;

}  // namespace lumora::testing
