// errno values in words, as strerror gives them.
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/oserror.h"

namespace lumora::platform {

SystemCode LastSystemCode() { return static_cast<SystemCode>(errno); }

std::string SystemMessage(SystemCode code) {
    char buffer[256];
    // GNU strerror_r: the text, in the buffer or in static storage.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (!text || !*text) return Sprintf("error %d", code);
    return text;
}

Error SystemError(SystemCode code) { return Error(SystemMessage(code)); }

Error SystemError(std::string_view action, std::string_view name, SystemCode code) {
    return Error(Sprintf("failed to %s %s: %s", action, name, SystemMessage(code)));
}

}  // namespace lumora::platform
