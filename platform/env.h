#pragma once
// Environment and file names at the OS boundary.
//
// The engine names files the way Windows does ("C:\Program Files\Lumora").
// On Windows those names are the file system's own. On the host build a
// sandbox stands in for the machine: drive "X:" is the folder "drive_x" of
// the sandbox root, a UNC share "\\host\share" is "unc/host/share", and the
// Windows folders the installer asks for by environment variable
// ("ProgramFiles", "LOCALAPPDATA", "AppData", "USERPROFILE") name folders of
// the sandbox unless the process environment sets them. A host run so never
// touches anything outside the sandbox root (relative names aside, which
// both builds take against the working folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::platform {

// The value of an environment variable (names match ignoring letter case,
// as on Windows), or nothing when it is unset.
std::optional<std::string> GetEnv(std::string_view name);

// The file system path for a file name of the engine.
std::filesystem::path NativePath(std::string_view name);

// The engine's name for a file system path (the inverse of NativePath).
std::string EngineName(const std::filesystem::path& path);

}  // namespace lumora::platform
