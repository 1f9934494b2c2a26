#pragma once
// The rules of the WebView2 shell that need no window: finding the installed
// runtime, mapping the internal origin's addresses to page paths, and
// cleaning what the folder picker and the page hand over. Kept free of
// Win32 calls so that tests can drive them with made-up inputs.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/winpath.h"

namespace lumora::shell::webview2rules {

// The origin the page is served from. No request to it leaves the process:
// the shell answers every one of them from the embedded page tree.
inline constexpr std::string_view kOrigin = "https://lumora.localhost";

// The runtime's registration with its updater (the stable channel's client).
inline constexpr std::string_view kRuntimeClientId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The oldest runtime build that has every interface the shell calls (the
// third part of its version, e.g. 2210 of 120.0.2210.91).
inline constexpr uint32_t kMinimumRuntimeBuild = 1185;

using Version = std::array<uint32_t, 4>;

// "120.0.2210.91": exactly four dot-separated decimal numbers.
inline std::optional<Version> ParseVersion(std::string_view text) {
    Version v{};
    size_t part = 0;
    size_t i = 0;
    while (true) {
        if (part == v.size() || i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        uint64_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + uint64_t(text[i] - '0');
            if (n > UINT32_MAX) return std::nullopt;
            ++i;
        }
        v[part++] = uint32_t(n);
        if (i == text.size()) break;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
    if (part != v.size()) return std::nullopt;
    return v;
}

// An installed runtime as its registration describes it.
struct RuntimeCandidate {
    std::string folder;   // the version folder, e.g. ...\EdgeWebView\Application\120.0.2210.91
    std::string version;  // e.g. "120.0.2210.91"
};

// The runtime's client library inside its version folder (x64 build).
inline std::string ClientDllPath(std::string_view folder) {
    return winpath::Join(winpath::Join(folder, "EBWebView\\x64"), "EmbeddedBrowserWebView.dll");
}

// The newest candidate whose version is well formed, recent enough and whose
// client library exists; nothing when none qualifies. A registration left
// behind by an uninstalled runtime ("0.0.0.0", or a folder that is gone) is
// skipped.
inline std::optional<RuntimeCandidate> ChooseRuntime(const std::vector<RuntimeCandidate>& candidates,
                                                     uint32_t minimumBuild,
                                                     const std::function<bool(const std::string&)>& fileExists) {
    std::optional<RuntimeCandidate> best;
    Version bestVersion{};
    for (const RuntimeCandidate& c : candidates) {
        const auto v = ParseVersion(c.version);
        if (!v || (*v)[2] < minimumBuild || c.folder.empty()) continue;
        if (best && *v <= bestVersion) continue;
        if (!fileExists(ClientDllPath(c.folder))) continue;
        best = c;
        bestVersion = *v;
    }
    return best;
}

// The page path of an address of the internal origin ("https://lumora.localhost/assets/a.js?x"
// gives "/assets/a.js?x"), or nothing for an address of any other origin.
inline std::optional<std::string> PagePath(std::string_view address) {
    if (address.substr(0, kOrigin.size()) != kOrigin) return std::nullopt;
    std::string_view rest = address.substr(kOrigin.size());
    if (rest.empty()) return std::string("/");
    if (rest[0] != '/') return std::nullopt;  // "https://lumora.localhost.example/", a port, ...
    return std::string(rest);
}

// The start address for a page path ("/" gives "https://lumora.localhost/").
inline std::string StartAddress(std::string_view path) {
    std::string out(kOrigin);
    if (path.empty() || path[0] != '/') out += '/';
    out += path;
    return out;
}

// A folder path from the picker in the form the page gets: separators
// unified, no trailing separator except after a drive root ("D:\").
inline std::string NormalizePickedFolder(std::string_view path) { return winpath::Clean(path); }

// Whether the page may have an address opened with the system's default
// handler: web and mail addresses only. The installer runs elevated, and the
// default handler of anything else (a program's path, file:, a custom
// scheme) would start it with the installer's rights.
inline bool IsOpenableAddress(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(address.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    const std::string_view rest = address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
    if (scheme == "mailto") return !rest.empty();
    return false;
}

}  // namespace lumora::shell::webview2rules
