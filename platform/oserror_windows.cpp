// Win32 error codes and HRESULTs in the system's words, as FormatMessageW
// gives them.
#include <windows.h>

#include "base/format.h"
#include "platform/oserror.h"
#include "platform/wintext.h"

namespace lumora::platform {

SystemCode LastSystemCode() { return GetLastError(); }

std::string SystemMessage(SystemCode code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return Narrow(text);
}

Error SystemError(SystemCode code) { return Error(SystemMessage(code)); }

Error SystemError(std::string_view action, std::string_view name, SystemCode code) {
    return Error(Sprintf("failed to %s %s: %s", action, name, SystemMessage(code)));
}

}  // namespace lumora::platform
