#pragma once
// Waiting out another program's hold on a file. A virus scanner, an indexer
// or a backup tool often opens a file for a second or two; opening,
// renaming or deleting it fails meanwhile (a sharing violation, a lock, a
// delete still pending, access denied while a handle closes). The file
// operations of the install and the uninstall go through RetryWhileHeld,
// which tries again with growing pauses for a bounded time before the
// failure stands.

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace lumora {

struct RetryLimits {
    std::chrono::milliseconds total{10'000};     // all pauses together
    std::chrono::milliseconds firstPause{100};   // doubled after each try
    std::chrono::milliseconds longestPause{2'000};
};

// The limits in force for the whole process. Tests shorten them.
RetryLimits CurrentRetryLimits();
void SetRetryLimits(const RetryLimits& limits);

// True for a failure that another program's hold on the file explains and
// that may pass by itself.
bool MayPass(const Error& error);

// Called once, before the first pause, with the failure waited on.
using WaitNotice = std::function<void(const Error&)>;

// Runs `attempt` until it succeeds, fails in a way that does not pass by
// itself, or the limits are spent; the last failure then stands.
Result<void> RetryWhileHeld(const std::function<Result<void>()>& attempt, const WaitNotice& waiting = {});

// Hears of every wait of RetryWhileHeld in the process while it lives,
// besides each call's own notice: `heard` gets the failure waited on when a
// wait begins, and null when every wait is over (its attempt succeeded, or
// its failure stands). The install keeps one, to tell the user what it waits
// for; one at a time, the newest hearing.
class WaitWatch {
public:
    explicit WaitWatch(std::function<void(const Error* held)> heard);
    ~WaitWatch();
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;

private:
    std::function<void(const Error*)> heard_;
    WaitWatch* before_;
    int waits_ = 0;  // begun and not yet over, on all threads
    friend void TellWatch(const Error* held);
};

// The usual notice text: "waiting for <file> (held by another program): <error>".
std::string WaitingText(const Error& error);

}  // namespace lumora
