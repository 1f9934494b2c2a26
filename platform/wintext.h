#pragma once
// UTF-8 inside, UTF-16 at the Win32 boundary (Windows build only).

#include <string>
#include <string_view>

namespace lumora::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message text for a Win32 error code, without trailing line
// breaks or full stop handling: as FormatMessageW gives it.
std::string SystemMessage(unsigned long code);

}  // namespace lumora::platform
