#pragma once
// The user's session as a program with a window sees it: whether anyone can
// see a window at all, one running copy of a program per session, and
// bringing another process's window to the front. One implementation per
// OS: session_windows.cpp, session_posix.cpp.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora::platform {

// False when a window of this process could be seen by no one: on Windows a
// window station that is not visible (a service's, SYSTEM's, a deployment
// tool's), on the host no display to draw on. True when it cannot be told.
bool HasVisibleDesktop();

// A claim on a name for one copy of a program in the session, held for the
// life of the process (the object is never destroyed before it ends).
class InstanceClaim {
public:
    // Claims `name`. When another running process of the same program file
    // holds it already, Other() names that process. A holder that is not
    // this program (anyone may make an object of that name) is ignored, and
    // this copy goes on as the first.
    static InstanceClaim& Claim(std::string_view name);

    std::optional<uint32_t> Other() const { return other_; }

private:
    InstanceClaim() = default;
    std::optional<uint32_t> other_;
    std::intptr_t handle_ = 0;
};

// Brings the visible top-level window of process `pid` to the front,
// restored when minimised. False when it has no such window (yet).
bool BringWindowForward(uint32_t pid);

}  // namespace lumora::platform
