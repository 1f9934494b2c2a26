/*
 * Prints timestamped failures to standard error and ends the process with _Exit, which skips
 * destructors and atexit handlers, so EndProcess flushes the streams first.
 */
#include "shell/exit.h"

#include <cstdio>
#include <cstdlib>

#include "base/clock.h"

namespace lumora::shell {

void ReportFailure(std::string_view text) {
    const clock::LocalTime t = clock::LocalNow();
    std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d %.*s\n", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                 static_cast<int>(text.size()), text.data());
}

void EndProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace lumora::shell
