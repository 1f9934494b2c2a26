/*
 * Finds processes by image name in a single pass over the process list, and ends matches one after
 * another, so a copy started after the list was taken goes unnoticed.
 */
#include "installer/running.h"

#include <optional>
#include <vector>

#include "base/casefold.h"
#include "base/format.h"
#include "platform/process.h"

namespace lumora {

namespace {

// The process list without the calling process, which may carry the
// product's file name but is never the product; an empty one when it cannot
// be taken.
std::vector<platform::ProcessId> Processes() {
    auto ids = platform::ListProcesses();
    if (!ids) return {};
    std::erase(*ids, platform::CurrentProcessId());
    return std::move(*ids);
}

}  // namespace

Result<void> EndProcess(platform::ProcessId pid) {
    // The same open process serves both the termination and the wait, so the ID is looked up just
    // once.
    auto process = TRY(platform::Process::Open(pid));
    TRY(process.Terminate(1));
    const bool ended = TRY(process.WaitForExit(kKillWait));
    if (!ended) return Fail(Sprintf("process did not exit within %d ms", static_cast<long long>(kKillWait.count())));
    return {};
}

bool IsProcessRunning(std::string_view name) {
    for (platform::ProcessId pid : Processes()) {
        const std::optional<std::string> image = platform::ProcessImageName(pid);
        if (image && EqualFold(*image, name)) return true;
    }
    return false;
}

Result<void> KillProcess(std::string_view name) {
    bool matched = false;
    std::optional<Error> failure;
    for (platform::ProcessId pid : Processes()) {
        const std::optional<std::string> image = platform::ProcessImageName(pid);
        if (!image || !EqualFold(*image, name)) continue;
        matched = true;
        // A failure doesn't stop the loop: if 40 and 52 fail, 60 is still tried and the error for
        // 52 is returned. Waits add up, so three stuck processes can take about 15 seconds.
        if (auto ended = EndProcess(pid); !ended)
            failure = Errorf("failed to kill process %s (PID: %d): %v", *image, pid, ended.error());
    }
    // Also reached when the process list could not be taken, since that looks like no match.
    if (!matched) return Fail(Sprintf("no process named %s found to kill", name));
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace lumora
