#pragma once
// Finding and stopping running copies of the product. Names match under
// Unicode simple case folding ("LUMORA.EXE" is "Lumora.exe"), whatever
// folder the program was started from. The calling process itself never
// counts, whatever its file name.
//
// Stopping asks first, as the system asks programs to close when it shuts
// down: a program may save its user's work, or decline when its user
// cancels. A program that declines is left running and the stop fails;
// only what cannot be asked (no window, a window that does not answer, on
// the host a process still there after SIGTERM and the wait) is ended.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "installer/failure.h"
#include "platform/process.h"

namespace lumora {

// True when at least one process's image name matches.
bool IsProcessRunning(std::string_view name);

struct StopLimits {
    std::chrono::milliseconds closeWait{10'000};  // for the processes asked to close to end, all together
    std::chrono::milliseconds answerWait{5'000};  // for each window to answer
    std::chrono::milliseconds killWait{5'000};    // for each terminated process to end
};

// The limits in force for the whole process. Tests shorten them.
StopLimits CurrentStopLimits();
void SetStopLimits(const StopLimits& limits);

// Which processes a stop is for, by the full image path (an engine name).
using ProcessMatch = std::function<bool(std::string_view imagePath)>;

// Told one line for the log per step: which process was asked and how it
// ended.
using StopNote = std::function<void(const std::string&)>;

// Stops every running process that `matches`, each opened once and named,
// asked and ended through that one handle: asks all of them to close, ends
// at once those that cannot be asked, waits for the others (closeWait), and
// then ends those that were only signalled. While it asks and waits, `wait`
// is told that `program` is being closed, and told again (null) when that is
// over. Succeeds when every matching process has ended, or none ran.
//
// Fails with "%s (PID: %d) stays open: it declined to close" when one said
// no, or agreed and was still there after the wait: it is left running, and
// when it said no at once, so is every other copy that cannot be asked (the
// caller does not go on anyway). Fails with "failed to kill process %s (PID:
// %d): %v" when one could not be asked or ended. The last failure stands.
Result<void> StopProcesses(const ProcessMatch& matches, std::string_view program, const StopNote& note = {},
                           const WaitReport& wait = {});

// StopProcesses for the processes whose image name is `name`.
Result<void> StopProgram(std::string_view name, const StopNote& note = {}, const WaitReport& wait = {});

}  // namespace lumora
