#pragma once
// The product's entry in Windows' list of installed programs: its Uninstall
// key under HKEY_LOCAL_MACHINE (64-bit view), which is also the installer's
// record of where the product lives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/registry.h"

namespace lumora {

// The values of the Uninstall key that the caller supplies and the
// read-back returns.
struct RegistryInfo {
    std::string DisplayName;
    std::string Publisher;
    std::string DisplayVersion;
    std::string InstallLocation;
    std::string UninstallString;
    uint64_t EstimatedSize = 0;  // kilobytes; only the low 32 bits are stored
    std::string URLInfoAbout;
    std::string URLUpdateInfo;
    std::string DisplayIcon;
};

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<product key>".
std::string getUninstallRegistryKeyPath(std::string_view productKey);

// Creates or opens the key and writes its seventeen values in order; values
// the list does not name stay. The first value that cannot be written ends
// the operation, the ones before it stay written.
Result<void> WriteUninstallRegistry(std::string_view productKey, RegistryInfo info);

// The product's Uninstall key as it was before a write: whether it existed,
// and each of the seventeen values the write sets (nothing for one that was
// missing), so that a failed install can put it back.
struct UninstallRegistrySnapshot {
    bool Existed = false;
    std::vector<std::pair<std::string, std::optional<platform::RegValue>>> Values;
};
UninstallRegistrySnapshot SnapshotUninstallRegistry(std::string_view productKey);

// Puts the key back as the snapshot saw it: deletes a key that did not
// exist, otherwise gives each of the seventeen values its earlier type and
// bytes or deletes it when it was missing. Values the write does not set are
// never touched. Goes on past failures and returns the first.
Result<void> RestoreUninstallRegistry(std::string_view productKey, const UninstallRegistrySnapshot& snapshot);

// Reads the record back. Fails only when the key cannot be opened; a value
// that is missing or of another type gives "" (or 0).
Result<RegistryInfo> GetUninstallRegistry(std::string_view productKey);

// The registered install folder, or "" when there is none.
std::string GetInstallPath(std::string_view productKey);

// The folder to offer for installing: the registered one (whether or not it
// still exists), else "Lumora" in the Program Files folder. Never fails.
std::string BestInstallPath();

}  // namespace lumora
