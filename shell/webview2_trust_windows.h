#pragma once
// Whether a WebView2 runtime library may be loaded into this process.

#include <windows.h>

#include <string>

#include "base/error.h"

namespace lumora::shell {

// Checks the Authenticode signature of the file open as `file` (its path is
// `path`) with WinVerifyTrust: it must verify, be signed by Microsoft and
// lead to one of Microsoft's own root certificates. Revocation is not
// checked, so that no network access holds up the start.
Result<void> VerifyMicrosoftSignature(const std::wstring& path, HANDLE file);

// The trust decision the runtime loader asks for before it loads a runtime
// library. Not part of the shell library: the program that links the shell
// links its decision too. The installer links
// shell/webview2_trust_policy_windows.cpp (the library must be Microsoft's);
// only the tests' own build of the installer links a stand-in that also
// takes the unsigned stand-in runtime.
Result<void> TrustRuntimeLibrary(const std::wstring& path, HANDLE file);

}  // namespace lumora::shell
