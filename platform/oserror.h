#pragma once
// The system's words for a failed call, made in one place per OS: the
// Win32 error codes and HRESULTs of the Windows build through FormatMessageW
// (oserror_windows.cpp), the errno values of the host build through
// strerror (oserror_posix.cpp). Every platform file that reports a failed
// system call builds its error here.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// An error code of the system: an errno value on POSIX; a Win32 error code
// or an HRESULT on Windows.
using SystemCode = unsigned long;

// The calling thread's last error code: errno, GetLastError().
SystemCode LastSystemCode();

// The system's message text for a code, without trailing line breaks;
// "error <code>" when the system has none.
std::string SystemMessage(SystemCode code);

// What a code means, in the terms every OS shares.
ErrorCondition ConditionOf(SystemCode code);

// An error whose message is the system's text for the code, with its
// condition.
Error SystemError(SystemCode code);

// The file operations' form: "failed to <action> <name>: <the system's text>",
// as in "failed to create folder C:\Apps\Lumora: Access is denied.", with the
// code's condition and `name` as its subject.
Error SystemError(std::string_view action, std::string_view name, SystemCode code);

inline std::unexpected<Error> SystemFailure(SystemCode code) { return std::unexpected(SystemError(code)); }
inline std::unexpected<Error> SystemFailure(std::string_view action, std::string_view name, SystemCode code) {
    return std::unexpected(SystemError(action, name, code));
}

}  // namespace lumora::platform
