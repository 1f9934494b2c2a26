#pragma once
// Finding and stopping running copies of a program by its file name.
// Names match under Unicode simple case folding ("LUMORA.EXE" is
// "Lumora.exe"), whatever folder the program was started from. The calling
// process itself never counts, whatever its file name.

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace lumora {

// True when at least one process's image name matches.
bool IsProcessRunning(std::string_view name);

// How long KillProcess waits for each process it terminated to end.
inline constexpr std::chrono::milliseconds kKillWait{5000};

// Terminates one process with exit code 1 and waits for it to end (up to
// kKillWait). Fails when it cannot be terminated or did not end in time.
Result<void> EndProcess(platform::ProcessId pid);

// Terminates every process whose image name matches, in ascending order of
// process ID, and waits for each to end (up to kKillWait), so that its
// files are free when this returns. Fails when none matched, or with the
// last failure when a matching process could not be terminated or did not
// end in time.
Result<void> KillProcess(std::string_view name);

}  // namespace lumora
