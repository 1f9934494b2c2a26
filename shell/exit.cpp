/*
 * Holds off closing the window while work is in progress, writes failure lines and ends the
 * process. CloseHold objects and MayClose share one mutex-guarded record: a refused close leaves
 * its callback there, and the destructor that brings the count to zero takes it out and runs it.
 */
#include "shell/exit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace lumora::shell {

void ReportFailure(std::string_view text) {
    const clock::LocalTime t = clock::LocalNow();
    std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d %.*s\n", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                 static_cast<int>(text.size()), text.data());
}

namespace {

struct Holds {
    std::mutex mutex;
    int count = 0;
    std::function<void()> closeLater;
};

Holds& TheHolds() {
    static Holds* holds = new Holds;  // used until the process ends
    return *holds;
}

}  // namespace

CloseHold::CloseHold() {
    Holds& h = TheHolds();
    std::lock_guard lock(h.mutex);
    ++h.count;
}

CloseHold::~CloseHold() {
    Holds& h = TheHolds();
    // Run outside the lock, as the callback may lead back to MayClose, which takes the same mutex.
    std::function<void()> closeLater;
    {
        std::lock_guard lock(h.mutex);
        if (--h.count == 0) closeLater = std::exchange(h.closeLater, nullptr);
    }
    if (closeLater) closeLater();
}

bool MayClose(std::function<void()> closeLater) {
    Holds& h = TheHolds();
    std::lock_guard lock(h.mutex);
    if (h.count == 0) return true;
    h.closeLater = std::move(closeLater);
    return false;
}

void EndProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace lumora::shell
