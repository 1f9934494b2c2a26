#pragma once
// Finding and loading the installed WebView2 runtime without the SDK's
// loader DLL: the runtime's updater registers its version folder, whose
// client library creates the web view environment. Only a runtime the
// process can trust is loaded (webview2_rules.h, RuntimePolicy; and
// TrustRuntimeLibrary).

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/webview2_com_windows.h"
#include "shell/webview2_rules.h"

namespace lumora::shell {

// The runtimes the registry names, machine-wide and per user, as found; not
// yet checked for existence, version or trust.
std::vector<webview2rules::RuntimeCandidate> RegisteredRuntimes();

// The policy of this process: whether its token is elevated, and the
// Program Files folders as the system knows them.
webview2rules::RuntimePolicy ProcessRuntimePolicy();

// The runtime's client library, loaded; kept loaded for as long as the
// object lives (and for the rest of the process if the library says it is
// still in use then).
class WebView2Runtime {
public:
    // Why no runtime was loaded. `installed` tells a machine with no runtime
    // registered at all from one whose runtimes were refused or failed.
    struct Failure {
        bool installed = false;
        Error error;
    };

    // The newest runtime the policy allows whose library is trusted and
    // loads. Candidates refused or failed on the way are logged to standard
    // error when one is loaded, and named in the error when none is.
    static std::expected<WebView2Runtime, Failure> Load();

    WebView2Runtime(WebView2Runtime&& other) noexcept;
    WebView2Runtime& operator=(WebView2Runtime&& other) noexcept;
    WebView2Runtime(const WebView2Runtime&) = delete;
    WebView2Runtime& operator=(const WebView2Runtime&) = delete;
    ~WebView2Runtime();

    const std::string& Version() const { return version_; }
    const std::string& Folder() const { return folder_; }

    // Starts creating the environment; `handler` is called on this thread's
    // message loop when it is ready or has failed.
    HRESULT CreateEnvironment(const std::wstring& userDataFolder,
                              webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    WebView2Runtime(HMODULE module, webview2::CreateWebViewEnvironmentWithOptionsInternalFn create,
                    webview2rules::RuntimeCandidate candidate);

    HMODULE module_ = nullptr;
    webview2::CreateWebViewEnvironmentWithOptionsInternalFn create_ = nullptr;
    std::string version_;
    std::string folder_;
};

}  // namespace lumora::shell
