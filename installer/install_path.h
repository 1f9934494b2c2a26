#pragma once
// The install folder as the page sends it, checked before the install
// writes anything: the elevated installer takes it from an unprivileged
// page, and everything it names ends up registered and run by
// administrators.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/work_item.h"

namespace lumora {

// The longest path Windows programs can be relied on to open, in UTF-16
// units, without the terminating zero (MAX_PATH less one).
inline constexpr size_t kPathLimit = 259;

// Refuses, with ErrorCondition::InvalidName and a message naming the
// reason, a folder that is not absolute on a drive (a drive letter, a colon
// and a backslash), that is a drive's root, or that has an element Windows
// cannot hold as a name (winpath::ElementProblem: empty, "." or "..",
// control characters, < > : " / | ? *, a trailing dot or blank, device
// names); with ErrorCondition::NotLocal a network name ("\\server\share",
// "\\?\UNC\..." and the other forms of two backslashes), whatever the
// system says of its drive; and a folder so long that the longest name the
// install uses in it (the deepest of `entries`, payload entry names with
// "/" between elements, under its staging name in the new tree beside the
// folder; the journal beside it) would pass kPathLimit.
Result<void> CheckInstallPath(std::string_view folder, std::span<const std::string> entries);

// Refuses, with ErrorCondition::NotLocal, a folder on a network volume (a
// mapped drive) or on one that keeps no rights (FAT, exFAT).
Result<void> CheckLocalVolume(std::string_view folder);

// Refuses, with ErrorCondition::Untrusted and the folder at fault as the
// error's subject: an install folder that accounts other than the trusted
// ones (platform/rights.h) may write into, rename or re-permission; a
// folder above it (up to the drive's root) that lets them move or delete
// what it holds, or itself, or change its rights; and a link anywhere on
// the way. Folders not made yet are passed over: the install makes them its
// own.
Result<void> CheckFolderTrust(std::string_view folder);

// Refuses, as CheckFolderTrust does, a folder the install made and counts
// as its own unless it is one (platform::IsOwnFolder): for the new tree
// before it is swapped in, and the install folder before it is registered.
Result<void> CheckOwnFolder(std::string_view folder);

// The checks as the install's first step: the name, the volume, the
// rights; a refusal is FolderUnusable, FolderNotLocal or
// FolderOthersMayChange.
std::unique_ptr<WorkItem> CheckInstallFolder(std::string installFolder, std::vector<std::string> entries);

// The check, as a step, that `folder` as it now stands is fit to be
// registered and run by administrators: CheckFolderTrust, and with `made`
// (a folder of the install's own making) CheckOwnFolder.
std::unique_ptr<WorkItem> CheckFolderStands(std::string folder, bool made);

}  // namespace lumora
