#include "shell/start.h"

#include <chrono>
#include <thread>

#include "platform/session.h"
#include "shell/exit.h"

namespace lumora::shell {

namespace {

// How long a second copy waits for the first one's window to show (it may
// itself be starting).
constexpr std::chrono::seconds kWindowWait{10};

}  // namespace

std::optional<int> CheckStart(std::string_view appName) {
    if (!platform::HasVisibleDesktop()) {
        ReportFailure("no interactive desktop: the installer's window could not be seen; run it in a user's session");
        return 1;
    }
    const platform::InstanceClaim& claim = platform::InstanceClaim::Claim(appName);
    const std::optional<uint32_t> first = claim.Other();
    if (!first) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (!platform::BringWindowForward(*first) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

}  // namespace lumora::shell
