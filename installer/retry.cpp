/*
 * Repeats an operation while its failure looks temporary, sleeping between tries. The limits are
 * shared by the process behind a mutex; each run copies them once at its start, so a change
 * reaches only later runs.
 */
#include "installer/retry.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/format.h"

namespace lumora {

namespace {

std::mutex limitsMutex;
RetryLimits limits;

}  // namespace

RetryLimits CurrentRetryLimits() {
    std::lock_guard lock(limitsMutex);
    return limits;
}

void SetRetryLimits(const RetryLimits& newLimits) {
    std::lock_guard lock(limitsMutex);
    limits = newLimits;
}

bool MayPass(const Error& error) {
    const ErrorCondition condition = error.Condition();
    return condition == ErrorCondition::InUse || condition == ErrorCondition::AccessDenied;
}

Result<void> RetryWhileHeld(const std::function<Result<void>()>& attempt, const WaitNotice& waiting) {
    const RetryLimits bound = CurrentRetryLimits();
    std::chrono::milliseconds spent{0};
    // A pause of zero would stay zero when doubled, and `spent` would never grow.
    std::chrono::milliseconds pause = std::max(bound.firstPause, std::chrono::milliseconds{1});
    for (bool first = true;; first = false) {
        Result<void> result = attempt();
        if (result || !MayPass(result.error()) || spent >= bound.total) return result;
        if (first && waiting) waiting(result.error());
        // With the default limits the pauses are 100, 200, 400, 800, 1600, three times 2000 and a
        // last 900 ms, so ten tries at most.
        const std::chrono::milliseconds now = std::min({pause, bound.longestPause, bound.total - spent});
        std::this_thread::sleep_for(now);
        spent += now;
        pause *= 2;
    }
}

std::string WaitingText(const Error& error) {
    const std::string& file = error.Subject();
    return Sprintf("waiting for %s (held by another program): %s", file.empty() ? std::string("a file") : file,
                   error.Message());
}

}  // namespace lumora
