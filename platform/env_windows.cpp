/*
 * Reads an environment variable through the wide-character API, keeping an unset variable apart
 * from one that is set but empty.
 */
#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/wintext.h"

namespace lumora::platform {

std::optional<std::string> GetEnv(std::string_view name) {
    const std::wstring wname = Widen(name);
    // An empty value also gives length 0, so a stale error code must not decide.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return Narrow(value);
}

}  // namespace lumora::platform
