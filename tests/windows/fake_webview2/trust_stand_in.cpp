// The trust decision of the tests' own build of the installer, the only one
// that can load the unsigned stand-in runtime: it runs the installer's real
// signature check, writes its verdict to standard error and trusts the
// library anyway. The shipped installer links
// shell/webview2_trust_policy_windows.cpp instead and never contains this.
#include <cstdio>

#include "platform/wintext.h"
#include "shell/webview2_trust_windows.h"

namespace lumora::shell {

Result<void> TrustRuntimeLibrary(const std::wstring& path, HANDLE file) {
    const Result<void> verdict = VerifyMicrosoftSignature(path, file);
    std::fprintf(stderr, "stand-in trust: %s: %s; trusted for the test\n", platform::Narrow(path).c_str(),
                 verdict ? "signed by Microsoft" : verdict.error().Message().c_str());
    return {};
}

}  // namespace lumora::shell
