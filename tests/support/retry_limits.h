#pragma once
// Shorter waits for files another program holds, for the length of a test.

#include "installer/retry.h"

namespace lumora::testing {

class ScopedRetryLimits {
public:
    explicit ScopedRetryLimits(RetryLimits limits) : previous_(CurrentRetryLimits()) { SetRetryLimits(limits); }
    ~ScopedRetryLimits() { SetRetryLimits(previous_); }
    ScopedRetryLimits(const ScopedRetryLimits&) = delete;
    ScopedRetryLimits& operator=(const ScopedRetryLimits&) = delete;

private:
    RetryLimits previous_;
};

}  // namespace lumora::testing
