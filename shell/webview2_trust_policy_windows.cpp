// The installer's trust decision for runtime libraries: Microsoft's signature
// and nothing else.
#include "shell/webview2_trust_windows.h"

namespace lumora::shell {

Result<void> TrustRuntimeLibrary(const std::wstring& path, HANDLE file) { return VerifyMicrosoftSignature(path, file); }

}  // namespace lumora::shell
