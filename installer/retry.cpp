#include "installer/retry.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/shared_value.h"

namespace lumora {

namespace {

SharedValue<RetryLimits> limits;

std::mutex watchMutex;
WaitWatch* watch = nullptr;

}  // namespace

WaitWatch::WaitWatch(std::function<void(const Error*)> heard) : heard_(std::move(heard)) {
    std::lock_guard lock(watchMutex);
    before_ = watch;
    watch = this;
}

WaitWatch::~WaitWatch() {
    std::lock_guard lock(watchMutex);
    watch = before_;
}

void TellWatch(const Error* held) {
    std::lock_guard lock(watchMutex);
    if (!watch) return;
    if (held)
        ++watch->waits_;
    else if (watch->waits_ == 0)
        return;  // begun before this watch
    else
        --watch->waits_;
    if (watch->heard_ && (held || watch->waits_ == 0)) watch->heard_(held);
}

RetryLimits CurrentRetryLimits() { return limits.Get(); }

void SetRetryLimits(const RetryLimits& newLimits) { limits.Set(newLimits); }

bool MayPass(const Error& error) {
    const ErrorCondition condition = error.Condition();
    return condition == ErrorCondition::InUse || condition == ErrorCondition::AccessDenied;
}

Result<void> RetryWhileHeld(const std::function<Result<void>()>& attempt, const WaitNotice& waiting) {
    const RetryLimits bound = CurrentRetryLimits();
    std::chrono::milliseconds spent{0};
    std::chrono::milliseconds pause = std::max(bound.firstPause, std::chrono::milliseconds{1});
    for (bool first = true;; first = false) {
        Result<void> result = attempt();
        if (result || !MayPass(result.error()) || spent >= bound.total) {
            if (!first) TellWatch(nullptr);
            return result;
        }
        if (first) {
            if (waiting) waiting(result.error());
            TellWatch(&result.error());
        }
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
