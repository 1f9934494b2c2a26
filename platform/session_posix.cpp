// The host: a display is what a window needs. Copies of a program are not
// kept apart here (each host run is a developer's), so every copy is the
// first, and there is no other window to bring forward.
#include <cstdlib>

#include "platform/session.h"

namespace lumora::platform {

bool HasVisibleDesktop() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

InstanceClaim& InstanceClaim::Claim(std::string_view) {
    static InstanceClaim claim;
    return claim;
}

bool BringWindowForward(uint32_t) { return false; }

}  // namespace lumora::platform
