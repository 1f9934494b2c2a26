#pragma once
// Shared helpers for the engine's tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::testing {

// The product's registry keys, as the tests look them up.
inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumora";
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A fresh temporary folder, removed with everything in it at the end of its
// scope. On the host build it is also the platform sandbox root
// (LUMORA_SANDBOX) for its lifetime, so the Windows folders, the registry and
// the desktop the engine reaches all lie inside it.
class ScopedSandbox {
public:
    ScopedSandbox();
    ~ScopedSandbox();
    ScopedSandbox(const ScopedSandbox&) = delete;
    ScopedSandbox& operator=(const ScopedSandbox&) = delete;

    // The folder's path on the file system.
    const std::filesystem::path& Root() const { return root_; }
    // The folder as the engine names files (Windows style on both builds):
    // "C:\" on the host, where the sandbox's drive C is its drive_c folder;
    // the temporary folder itself on Windows.
    std::string EngineRoot() const;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Sets an environment variable for the life of the object (empty value
// allowed); the earlier value or its absence is restored afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace lumora::testing
