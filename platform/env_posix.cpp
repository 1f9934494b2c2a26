/*
 * Maps the engine's Windows-style file names to folders below a sandbox root and back, and answers
 * environment lookups with Windows-like defaults. NativePath picks a base folder from the name's
 * volume and appends the rest, while EngineName reverses this for paths below the root. Both ask
 * SandboxRoot on each call, so changing its variables midway changes where names lead.
 */
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/sandbox.h"

extern char** environ;

namespace lumora::platform {

namespace {

constexpr std::string_view kUserProfile = "C:\\Users\\user";

// Windows folders the installer reads from the environment, as a Windows
// machine would set them.
std::optional<std::string> SandboxDefault(std::string_view name) {
    // Lengths are compared first because `name` need not end in a null and strncasecmp alone would
    // accept a prefix.
    auto is = [&](const char* n) { return name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0; };
    if (is("ProgramFiles") || is("ProgramW6432")) return "C:\\Program Files";
    if (is("LOCALAPPDATA")) return std::string(kUserProfile) + "\\AppData\\Local";
    if (is("APPDATA")) return std::string(kUserProfile) + "\\AppData\\Roaming";
    if (is("USERPROFILE")) return std::string(kUserProfile);
    if (is("SystemDrive")) return "C:";
    return std::nullopt;
}

}  // namespace

std::filesystem::path SandboxRoot() {
    // Variables set to an empty string count as unset here, so the next choice is tried.
    if (const char* root = std::getenv("LUMORA_SANDBOX"); root && *root) return std::filesystem::path(root);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::filesystem::path(data) / "lumora-sandbox";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/lumora-sandbox";
}

std::optional<std::string> GetEnv(std::string_view name) {
    for (char** env = environ; env && *env; ++env) {
        std::string_view entry(*env);
        const size_t eq = entry.find('=');
        // Requiring the "=" exactly at the name's length keeps "APPDATA" from matching
        // "LOCALAPPDATA=..." and keeps the comparison within the entry.
        if (eq == std::string_view::npos || eq != name.size()) continue;
        if (strncasecmp(entry.data(), name.data(), name.size()) == 0) return std::string(entry.substr(eq + 1));
    }
    // Reached only when no entry matches; a variable set to an empty value returns that empty
    // value, not the default.
    return SandboxDefault(name);
}

std::filesystem::path NativePath(std::string_view name) {
    const size_t volLen = winpath::VolumeNameLength(name);
    std::filesystem::path base;
    std::string_view rest = name.substr(volLen);
    if (volLen == 2) {
        // Drive letters are lowered so that "C:" and "c:" share the folder drive_c.
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        base = SandboxRoot() / (std::string("drive_") + drive);
    } else if (volLen > 2) {
        base = SandboxRoot() / "unc";
        rest = name.substr(2);  // "host\share\..." below unc/
    } else if (!rest.empty() && winpath::IsSeparator(rest[0])) {
        // A rooted name without a volume, such as "\Temp\x", is taken as being on drive C.
        base = SandboxRoot() / "drive_c";
    }
    std::string relative(rest);
    for (char& c : relative)
        if (c == '\\') c = '/';
    while (!relative.empty() && relative.front() == '/' && !base.empty()) relative.erase(0, 1);
    // A relative name has no base and is returned before the ".." handling below, so it can climb
    // from the working folder.
    if (base.empty()) return std::filesystem::path(relative);
    // Appending an empty path to the base would add a trailing slash.
    if (relative.empty()) return base;
    // As on Windows, ".." stops at the root of its drive or share: no name
    // leads out of the sandbox.
    std::filesystem::path below;
    // Normalising first leaves unmatched ".." elements only at the front, where they are dropped:
    // "C:\a\..\..\x" becomes "../x", then drive_c/x.
    for (const auto& element : std::filesystem::path(relative).lexically_normal()) {
        if (element == ".." && below.empty()) continue;
        below /= element;
    }
    return base / below;
}

std::string EngineName(const std::filesystem::path& path) {
    const std::filesystem::path root = SandboxRoot().lexically_normal();
    const std::filesystem::path p = path.lexically_normal();
    auto rel = p.lexically_relative(root);
    std::string text = rel.empty() ? std::string() : rel.generic_string();
    // An empty result or a leading ".." means the path is not below the root; it then only gets
    // its slashes turned.
    if (!rel.empty() && !text.starts_with("..")) {
        auto slash = text.find('/');
        std::string first = text.substr(0, slash);
        std::string tail = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        for (char& c : tail)
            if (c == '/') c = '\\';
        // Seven characters are "drive_" plus one letter: drive_c/Users/x gives "C:\Users\x", and
        // drive_c alone gives "C:\".
        if (first.size() == 7 && first.starts_with("drive_"))
            return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(first[6])))) + ":\\" + tail;
        if (first == "unc") return "\\\\" + tail;
    }
    std::string generic = path.generic_string();
    for (char& c : generic)
        if (c == '/') c = '\\';
    return generic;
}

}  // namespace lumora::platform
