#pragma once
// The host build's stand-in for a Windows machine: one folder, the sandbox
// root, holds its drives, its registry and its users' folders.
// LUMORA_SANDBOX names the root; without it, "lumora-sandbox" in the user's
// data folder ($XDG_DATA_HOME, else ~/.local/share).

#include <filesystem>

namespace lumora::platform {

std::filesystem::path SandboxRoot();

}  // namespace lumora::platform
