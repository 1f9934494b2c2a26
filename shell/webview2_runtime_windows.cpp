#include "shell/webview2_runtime_windows.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <utility>

#include "base/casefold.h"
#include "base/format.h"
#include "base/winpath.h"
#include "platform/oserror.h"
#include "platform/wintext.h"
#include "shell/webview2_trust_windows.h"

namespace lumora::shell {

namespace {

namespace rules = webview2rules;
using platform::Narrow;
using platform::Widen;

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
    return Narrow(text);
}

// A folder the system knows, as it is configured (machine-wide folders come
// from the machine's registry, which only administrators can change; never
// from the environment, which the process that started this one chose).
std::string KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) out = Narrow(path);
    CoTaskMemFree(path);
    return out;
}

// Where the updater puts the runtime when its registration does not say.
std::string DefaultApplicationFolder(bool machineWide) {
    const std::string root = KnownFolder(machineWide ? FOLDERID_ProgramFilesX86 : FOLDERID_LocalAppData);
    if (root.empty()) return {};
    return winpath::Join(root, "Microsoft\\EdgeWebView\\Application");
}

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The path of an open file or folder with every link and junction followed,
// in its plain form ("C:\...", "\\server\share\...").
std::optional<std::string> FinalPath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= path.size()) {
        path.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= path.size()) return std::nullopt;
    path.resize(n);
    if (path.starts_with(L"\\\\?\\UNC\\")) return Narrow(L"\\\\" + path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return Narrow(path.substr(4));
    return Narrow(path);
}

bool IsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;  // when in doubt, the strict rules
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return !ok || elevation.TokenIsElevated != 0;
}

bool IsTrustedPlace(const std::string& path, const rules::RuntimePolicy& policy) {
    return std::any_of(policy.trustedFolders.begin(), policy.trustedFolders.end(),
                       [&](const std::string& folder) { return rules::IsInsideFolder(path, folder); });
}

// Checks and loads the client library of one runtime. The file stays open,
// shared for reading only, from the checks to the load, so that it cannot be
// changed or replaced in between.
Result<void> LoadClientLibrary(const rules::RuntimeCandidate& candidate, const rules::RuntimePolicy& policy,
                               HMODULE& module, webview2::CreateWebViewEnvironmentWithOptionsInternalFn& create) {
    const std::string dll = rules::ClientDllPath(candidate.folder);
    const std::wstring path = Widen(dll);
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Fail("its library is missing");
        return Fail(Sprintf("cannot open its library: %s", platform::SystemMessage(code)));
    }
    if (policy.elevated) {
        const auto real = FinalPath(file.Get());
        if (!real || !IsTrustedPlace(*real, policy))
            return Fail(Sprintf("its library is really %s, outside the Program Files folders", real.value_or("unknown")));
    }
    if (auto trusted = TrustRuntimeLibrary(path, file.Get()); !trusted)
        return Fail(Sprintf("its library is not trusted: %v", trusted.error()));
    // The library's own folder first for the libraries it depends on.
    const HMODULE loaded = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loaded) return Fail(Sprintf("failed to load its library: %s", platform::SystemMessage(GetLastError())));
    const auto entry = reinterpret_cast<webview2::CreateWebViewEnvironmentWithOptionsInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(loaded, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!entry) {
        FreeLibrary(loaded);
        return Fail("its library has no environment entry point");
    }
    module = loaded;
    create = entry;
    return {};
}

}  // namespace

std::vector<rules::RuntimeCandidate> RegisteredRuntimes() {
    const std::wstring id = Widen(rules::kRuntimeClientId);
    const std::wstring clientState = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + id;
    const std::wstring clients = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + id;
    std::vector<rules::RuntimeCandidate> found;
    for (const bool machineWide : {true, false}) {
        const HKEY root = machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // The version folder itself, whose name is the version.
        if (auto folder = RegistryText(root, clientState, L"EBWebView"))
            found.push_back({*folder, winpath::Base(*folder), machineWide});
        // The installed version, in the application folder the updater names
        // or its default one.
        if (auto version = RegistryText(root, clients, L"pv")) {
            std::string application = RegistryText(root, clients, L"location").value_or("");
            if (application.empty()) application = DefaultApplicationFolder(machineWide);
            if (!application.empty()) found.push_back({winpath::Join(application, *version), *version, machineWide});
        }
    }
    return found;
}

rules::RuntimePolicy ProcessRuntimePolicy() {
    rules::RuntimePolicy policy;
    policy.elevated = IsElevated();
    for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86}) {
        const std::string folder = KnownFolder(*id);
        if (folder.empty()) continue;
        policy.trustedFolders.push_back(folder);
        // And where it really is, should it be a link to elsewhere.
        const FileHandle handle(CreateFileW(Widen(folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle.Valid()) continue;
        if (auto real = FinalPath(handle.Get()); real && !EqualFold(winpath::Clean(*real), winpath::Clean(folder)))
            policy.trustedFolders.push_back(*real);
    }
    return policy;
}

std::expected<WebView2Runtime, WebView2Runtime::Failure> WebView2Runtime::Load() {
    const std::vector<rules::RuntimeCandidate> registered = RegisteredRuntimes();
    // An uninstalled runtime may leave "0.0.0.0" behind: that is none.
    const bool installed = std::any_of(registered.begin(), registered.end(), [](const rules::RuntimeCandidate& c) {
        const auto v = rules::ParseVersion(c.version);
        return v && *v != rules::Version{};
    });
    if (!installed) return std::unexpected(Failure{false, Error("failed to create the web view: no WebView2 runtime is installed")});

    const rules::RuntimePolicy policy = ProcessRuntimePolicy();
    HMODULE module = nullptr;
    webview2::CreateWebViewEnvironmentWithOptionsInternalFn create = nullptr;
    const rules::RuntimeChoice choice = rules::ChooseRuntime(
        registered, policy, [&](const rules::RuntimeCandidate& c) { return LoadClientLibrary(c, policy, module, create); });
    if (!choice.chosen) {
        std::string why;
        for (const rules::SkippedRuntime& s : choice.skipped)
            why += Sprintf("%s%s: %s", why.empty() ? "" : "; ", s.folder, s.reason);
        return std::unexpected(
            Failure{true, Error(Sprintf("failed to create the web view: no usable WebView2 runtime (%s)", why))});
    }
    for (const rules::SkippedRuntime& s : choice.skipped)
        std::fprintf(stderr, "shell: skipped the WebView2 runtime in %s: %s\n", s.folder.c_str(), s.reason.c_str());
    return WebView2Runtime(module, create, *choice.chosen);
}

WebView2Runtime::WebView2Runtime(HMODULE module, webview2::CreateWebViewEnvironmentWithOptionsInternalFn create,
                                 rules::RuntimeCandidate candidate)
    : module_(module), create_(create), version_(std::move(candidate.version)), folder_(std::move(candidate.folder)) {}

WebView2Runtime::WebView2Runtime(WebView2Runtime&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(std::exchange(other.create_, nullptr)),
      version_(std::move(other.version_)),
      folder_(std::move(other.folder_)) {}

WebView2Runtime& WebView2Runtime::operator=(WebView2Runtime&& other) noexcept {
    std::swap(module_, other.module_);
    std::swap(create_, other.create_);
    std::swap(version_, other.version_);
    std::swap(folder_, other.folder_);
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
