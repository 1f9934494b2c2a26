// Win32 error codes and HRESULTs in the system's words, as FormatMessageW
// gives them.
#include <windows.h>

#include "base/format.h"
#include "platform/oserror.h"
#include "platform/wintext.h"

namespace lumora::platform {

// Call this before any other Windows call on the thread, which could replace the code.
SystemCode LastSystemCode() { return GetLastError(); }

std::string SystemMessage(SystemCode code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 as they
    // are, because no arguments are passed for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    // A failed call returns 0, which leaves the text empty and leads to the numeric fallback
    // below.
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    // The system's buffer comes from the local heap, so LocalFree releases it, once the text is
    // copied.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return Narrow(text);
}

// For example, 0x80070005 is cut down to 5, ERROR_ACCESS_DENIED, and gives AccessDenied. Failure
// HRESULTs of other facilities keep their high word, match no case and give None.
ErrorCondition ConditionOf(SystemCode code) {
    // An HRESULT made from a Win32 code carries the code in its low word.
    if ((code & 0xFFFF0000UL) == 0x80070000UL) code &= 0xFFFFUL;
    switch (code) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_DELETE_PENDING:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_BUSY:
            return ErrorCondition::InUse;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
            return ErrorCondition::DiskFull;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_WRITE_PROTECT:
            return ErrorCondition::AccessDenied;
        case ERROR_CANT_ACCESS_FILE:
        case 4395:  // ERROR_REPARSE_POINT_ENCOUNTERED
        case ERROR_CANT_RESOLVE_FILENAME:
            return ErrorCondition::Link;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return ErrorCondition::InvalidName;
        default:
            return ErrorCondition::None;
    }
}

Error SystemError(SystemCode code) { return Error(SystemMessage(code), ConditionOf(code)); }

Error SystemError(std::string_view action, std::string_view name, SystemCode code) {
    // The code arrives as a parameter, so calls made while building the message cannot change it.
    return Error(Sprintf("failed to %s %s: %s", action, name, SystemMessage(code)), ConditionOf(code),
                 std::string(name));
}

}  // namespace lumora::platform
