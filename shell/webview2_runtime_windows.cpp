#include "shell/webview2_runtime_windows.h"

#include <cwchar>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/wintext.h"

namespace lumora::shell {

namespace {

namespace rules = webview2rules;

using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

// A string value of a key in the registry's 32-bit view, where the runtime's
// updater (a 32-bit program) keeps its registrations; nothing when the key
// or the value is missing or empty.
std::optional<std::string> RegistryText(HKEY root, const std::wstring& key, const wchar_t* name) {
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(text.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, text.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (text.empty()) return std::nullopt;
    return platform::Narrow(text);
}

// Where the updater puts the runtime when its registration does not say.
std::string DefaultApplicationFolder(bool machineWide) {
    const char* base = machineWide ? "ProgramFiles(x86)" : "LOCALAPPDATA";
    const std::string root = platform::GetEnv(base).value_or("");
    if (root.empty()) return {};
    return winpath::Join(root, "Microsoft\\EdgeWebView\\Application");
}

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(platform::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::vector<rules::RuntimeCandidate> RegisteredRuntimes() {
    const std::wstring id = platform::Widen(rules::kRuntimeClientId);
    const std::wstring clientState = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + id;
    const std::wstring clients = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + id;
    std::vector<rules::RuntimeCandidate> found;
    for (const bool machineWide : {true, false}) {
        const HKEY root = machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // The version folder itself, whose name is the version.
        if (auto folder = RegistryText(root, clientState, L"EBWebView"))
            found.push_back({*folder, winpath::Base(*folder)});
        // The installed version, in the application folder the updater names
        // or its default one.
        if (auto version = RegistryText(root, clients, L"pv")) {
            std::string application = RegistryText(root, clients, L"location").value_or("");
            if (application.empty()) application = DefaultApplicationFolder(machineWide);
            if (!application.empty()) found.push_back({winpath::Join(application, *version), *version});
        }
    }
    return found;
}

Result<WebView2Runtime> WebView2Runtime::Load() {
    const auto runtime = rules::ChooseRuntime(RegisteredRuntimes(), rules::kMinimumRuntimeBuild, FileExists);
    if (!runtime) return Fail("failed to create the web view: no WebView2 runtime is installed");
    const std::string dll = rules::ClientDllPath(runtime->folder);
    // The library's own folder first for the libraries it depends on.
    HMODULE module = LoadLibraryExW(platform::Widen(dll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return std::unexpected(
            Errorf("failed to load the WebView2 runtime %s: %s", dll, platform::SystemMessage(GetLastError())));
    auto create = reinterpret_cast<webview2::CreateWebViewEnvironmentWithOptionsInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) {
        FreeLibrary(module);
        return std::unexpected(Errorf("failed to load the WebView2 runtime %s: it has no environment entry point", dll));
    }
    return WebView2Runtime(module, create, runtime->version);
}

WebView2Runtime::WebView2Runtime(HMODULE module, webview2::CreateWebViewEnvironmentWithOptionsInternalFn create,
                                 std::string version)
    : module_(module), create_(create), version_(std::move(version)) {}

WebView2Runtime::WebView2Runtime(WebView2Runtime&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(std::exchange(other.create_, nullptr)),
      version_(std::move(other.version_)) {}

WebView2Runtime& WebView2Runtime::operator=(WebView2Runtime&& other) noexcept {
    std::swap(module_, other.module_);
    std::swap(create_, other.create_);
    std::swap(version_, other.version_);
    return *this;
}

WebView2Runtime::~WebView2Runtime() {
    if (!module_) return;
    // Unloading a library whose threads or objects are still alive would
    // crash the process; such a library stays until the process ends.
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    if (canUnload && canUnload() == S_OK) FreeLibrary(module_);
}

HRESULT WebView2Runtime::CreateEnvironment(
    const std::wstring& userDataFolder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    if (!create_) return E_UNEXPECTED;
    return create_(TRUE, webview2::kRuntimeTypeInstalled, userDataFolder.c_str(), nullptr, handler);
}

}  // namespace lumora::shell
