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
// reason, a folder that is not absolute (a drive letter, a colon and a
// backslash, or "\\server\share\"), that is a drive's or share's root, or
// that has an element Windows cannot hold as a name (winpath::ElementProblem:
// empty, "." or "..", control characters, < > : " / | ? *, a trailing dot or
// blank, device names); and a folder so long that joined with one of
// `entries` (payload entry names, "/" between elements) the path would pass
// kPathLimit.
Result<void> CheckInstallPath(std::string_view folder, std::span<const std::string> entries);

// The check as the install's first step; a refusal is FolderUnusable.
std::unique_ptr<WorkItem> CheckInstallFolder(std::string installFolder, std::vector<std::string> entries);

// A folder text for messages and the log: control characters as \xNN, so
// that a name cannot start a line of its own.
std::string PrintableName(std::string_view name);

}  // namespace lumora
