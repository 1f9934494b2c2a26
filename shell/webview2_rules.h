#pragma once
// The rules of the WebView2 shell that need no window: which installed
// runtime may be loaded, mapping the internal origin's addresses to page
// paths, and cleaning what the folder picker hands over. Free of Win32 calls
// and headers, so that both builds test them with made-up inputs.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/casefold.h"
#include "base/error.h"
#include "base/format.h"
#include "base/winpath.h"
#include "shell/url_rule.h"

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
    bool machineWide = true;  // registered for the machine, not for the user
};

// The runtime's client library inside its version folder (x64 build).
inline std::string ClientDllPath(std::string_view folder) {
    return winpath::Join(winpath::Join(folder, "EBWebView\\x64"), "EmbeddedBrowserWebView.dll");
}

// Whether `path` names something strictly inside `folder`, both absolute,
// compared element by element ignoring case. A path with an element that
// Windows would read differently from its letters (one ending in a dot or a
// blank, as ".. " is read as "..") is never inside.
inline bool IsInsideFolder(std::string_view path, std::string_view folder) {
    if (!winpath::IsAbsolute(path) || !winpath::IsAbsolute(folder)) return false;
    const std::string p = winpath::Clean(path);
    const std::string f = winpath::Clean(folder);
    for (size_t start = 0; start < p.size();) {
        const size_t end = std::min(p.find('\\', start), p.size());
        if (end > start && (p[end - 1] == '.' || p[end - 1] == ' ')) return false;
        start = end + 1;
    }
    const size_t prefix = f.ends_with('\\') ? f.size() : f.size() + 1;  // a root keeps its backslash
    return p.size() > prefix && EqualFold(std::string_view(p).substr(0, f.size()), f) &&
           (f.ends_with('\\') || p[f.size()] == '\\');
}

// What decides which registered runtimes may be tried at all.
struct RuntimePolicy {
    // An elevated process loads only what only an administrator can have put
    // there: a machine-wide registration of a folder under one of
    // `trustedFolders` (the Program Files folders).
    bool elevated = true;
    std::vector<std::string> trustedFolders;
    // The oldest runtime build that has every interface the shell calls.
    uint32_t minimumBuild = kMinimumRuntimeBuild;
};

// Why a candidate is not tried at all, or nothing when it may be tried.
inline std::optional<std::string> RefusalOf(const RuntimeCandidate& c, const RuntimePolicy& policy) {
    const auto v = ParseVersion(c.version);
    if (!v) return Sprintf("its version \"%s\" is not a runtime version", c.version);
    // An uninstalled runtime leaves "0.0.0.0" behind.
    if ((*v)[2] < policy.minimumBuild)
        return Sprintf("version %s is older than the oldest one the installer works with (build %d)", c.version,
                       policy.minimumBuild);
    if (!winpath::IsAbsolute(c.folder)) return Sprintf("its folder \"%s\" is not a full path", c.folder);
    if (!policy.elevated) return std::nullopt;
    if (!c.machineWide) return std::string("it is registered for the user only, and the installer runs elevated");
    const bool trusted = std::any_of(policy.trustedFolders.begin(), policy.trustedFolders.end(),
                                     [&](const std::string& f) { return IsInsideFolder(c.folder, f); });
    if (!trusted) return std::string("its folder is outside the Program Files folders, and the installer runs elevated");
    return std::nullopt;
}

struct SkippedRuntime {
    std::string folder;
    std::string reason;
};

struct RuntimeChoice {
    std::optional<RuntimeCandidate> chosen;
    std::vector<SkippedRuntime> skipped;  // every candidate refused or failed, with why
};

// Tries the candidates the policy allows, newest first, each folder once:
// the first one `tryLoad` accepts (it checks and loads the client library)
// is chosen; nothing is chosen when none is. Refused candidates are never
// handed to `tryLoad`, so none of their files is ever opened; candidates
// older than the chosen one are not tried.
inline RuntimeChoice ChooseRuntime(const std::vector<RuntimeCandidate>& candidates, const RuntimePolicy& policy,
                                   const std::function<Result<void>(const RuntimeCandidate&)>& tryLoad) {
    RuntimeChoice choice;
    std::vector<std::pair<Version, const RuntimeCandidate*>> allowed;
    for (const RuntimeCandidate& c : candidates) {
        if (auto refusal = RefusalOf(c, policy)) {
            choice.skipped.push_back({c.folder, std::move(*refusal)});
            continue;
        }
        const bool seen = std::any_of(allowed.begin(), allowed.end(), [&](const auto& a) {
            return EqualFold(winpath::Clean(a.second->folder), winpath::Clean(c.folder));
        });
        if (!seen) allowed.push_back({*ParseVersion(c.version), &c});
    }
    std::stable_sort(allowed.begin(), allowed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [version, c] : allowed) {
        if (auto loaded = tryLoad(*c); !loaded) {
            choice.skipped.push_back({c->folder, loaded.error().Message()});
            continue;
        }
        choice.chosen = *c;
        break;
    }
    return choice;
}

// What the signature check of a runtime library found.
struct SignatureFacts {
    bool verified = false;        // the signature matches the file and leads to a trusted root
    std::string problem;          // why not, when it does not
    std::string signer;           // the signing certificate's subject name
    bool microsoftRoot = false;   // the chain ends in one of Microsoft's own root certificates
};

// A runtime library is trusted when its Authenticode signature verifies, it
// is Microsoft's, and its chain ends in Microsoft's root: a certificate that
// merely bears Microsoft's name from another authority is not enough.
inline Result<void> CheckMicrosoftSignature(const SignatureFacts& facts) {
    if (!facts.verified) return Fail(facts.problem.empty() ? "its signature does not verify" : facts.problem);
    if (facts.signer != "Microsoft Corporation")
        return Fail(Sprintf("it is signed by \"%s\", not by Microsoft", facts.signer));
    if (!facts.microsoftRoot) return Fail("its signature does not lead to a Microsoft root certificate");
    return {};
}

// The page path of an address of the internal origin ("https://lumora.localhost/assets/a.js?x"
// gives "/assets/a.js?x"), or nothing for an address of any other origin.
inline std::optional<std::string> PagePath(std::string_view address) { return PathInOrigin(address, kOrigin); }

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

}  // namespace lumora::shell::webview2rules
