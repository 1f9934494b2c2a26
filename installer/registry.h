#pragma once
// The product's entry in Windows' list of installed programs: its Uninstall
// key under HKEY_LOCAL_MACHINE (64-bit view), which is also the installer's
// record of where the product lives.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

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

// Reads the record back. Fails only when the key cannot be opened; a value
// that is missing or of another type gives "" (or 0).
Result<RegistryInfo> GetUninstallRegistry(std::string_view productKey);

// The registered install folder, or "" when there is none.
std::string GetInstallPath(std::string_view productKey);

// The folder to offer for installing: the registered one (whether or not it
// still exists), else "Lumora" in the Program Files folder. Never fails.
std::string BestInstallPath();

}  // namespace lumora
