#pragma once
// Finding and loading the installed WebView2 runtime without the SDK's
// loader DLL: the runtime's updater registers its version folder, whose
// client library creates the web view environment.

#include <windows.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "shell/webview2_com_windows.h"
#include "shell/webview2_rules_windows.h"

namespace lumora::shell {

// The runtimes the registry names, machine-wide and per user, as found; not
// yet checked for existence or version.
std::vector<webview2rules::RuntimeCandidate> RegisteredRuntimes();

// The runtime's client library, loaded; kept loaded for as long as the
// object lives (and for the rest of the process if the library says it is
// still in use then).
class WebView2Runtime {
public:
    // The newest usable installed runtime; fails when there is none or it
    // cannot be loaded.
    static Result<WebView2Runtime> Load();

    WebView2Runtime(WebView2Runtime&& other) noexcept;
    WebView2Runtime& operator=(WebView2Runtime&& other) noexcept;
    WebView2Runtime(const WebView2Runtime&) = delete;
    WebView2Runtime& operator=(const WebView2Runtime&) = delete;
    ~WebView2Runtime();

    const std::string& Version() const { return version_; }

    // Starts creating the environment; `handler` is called on this thread's
    // message loop when it is ready or has failed.
    HRESULT CreateEnvironment(const std::wstring& userDataFolder,
                              webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    WebView2Runtime(HMODULE module, webview2::CreateWebViewEnvironmentWithOptionsInternalFn create,
                    std::string version);

    HMODULE module_ = nullptr;
    webview2::CreateWebViewEnvironmentWithOptionsInternalFn create_ = nullptr;
    std::string version_;
};

}  // namespace lumora::shell
