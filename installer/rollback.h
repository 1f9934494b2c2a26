#pragma once
// Keeping an earlier installation safe while the new one is unpacked: set
// the install folder aside, put it back after a failed extraction, delete it
// after a successful one.
//
// Only a folder that holds nothing but the product's own files is set aside
// (and so, after a successful install, deleted). Any other existing folder,
// such as one the user picked that also holds other programs, is installed
// into in place and nothing in it is deleted.

#include <span>
#include <string>
#include <string_view>

namespace lumora {

// Sets the install folder aside under "<install folder>.backup_HHMMSS" (the
// local time of day) and returns that name, when the folder exists and every
// file and folder in it is named by `productEntries` (the payload archive's
// entry names, "core/", "core/lumoraCore.exe", ...) or is a file with a name
// the installer reserves (its record, leftovers of an interrupted install);
// links are never followed and count as foreign. Returns "" when nothing
// was set aside: no such folder, a folder holding anything else, a plain
// file, or a failed rename (an existing backup name is never replaced).
std::string BackupInstallDir(std::string_view installFolder, std::span<const std::string> productEntries);

// True when `folder` is a folder holding nothing but the product's own
// files, as BackupInstallDir judges them.
bool HoldsOnlyProduct(std::string_view folder, std::span<const std::string> productEntries);

// After a failed extraction: deletes what the extraction left in the install
// folder and gives the backup its name back. Nothing for "".
void RestoreBackup(std::string_view backupName, std::string_view installFolder);

// After a successful extraction: deletes the backup. Nothing for "".
void CommitInstall(std::string_view backupName);

}  // namespace lumora
