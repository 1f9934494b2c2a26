// errno values in words, as strerror gives them.
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/oserror.h"

namespace lumora::platform {

// Read this right after the failed call, since later library calls may overwrite errno.
SystemCode LastSystemCode() { return static_cast<SystemCode>(errno); }

std::string SystemMessage(SystemCode code) {
    char buffer[256];
    // GNU strerror_r: the text, in the buffer or in static storage.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (!text || !*text) return Sprintf("error %d", code);
    // Returning a std::string copies the text before the local buffer goes away.
    return text;
}

ErrorCondition ConditionOf(SystemCode code) {
    switch (static_cast<int>(code)) {
        case ETXTBSY:
        case EBUSY:
            return ErrorCondition::InUse;
        case ENOSPC:
        case EDQUOT:
            return ErrorCondition::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return ErrorCondition::AccessDenied;
        case ELOOP:
            return ErrorCondition::Link;
        case ENAMETOOLONG:
        case EINVAL:
            return ErrorCondition::InvalidName;
        // Codes without a case, such as ENOENT or 0, give None, so only the message tells them
        // apart.
        default:
            return ErrorCondition::None;
    }
}

Error SystemError(SystemCode code) { return Error(SystemMessage(code), ConditionOf(code)); }

Error SystemError(std::string_view action, std::string_view name, SystemCode code) {
    // For "open", "a.txt" and EACCES this gives "failed to open a.txt: Permission denied" in the C
    // locale, with AccessDenied as condition and "a.txt" as subject.
    return Error(Sprintf("failed to %s %s: %s", action, name, SystemMessage(code)), ConditionOf(code),
                 std::string(name));
}

}  // namespace lumora::platform
