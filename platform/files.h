#pragma once
// File system operations the engine needs beyond std::filesystem, with
// Windows semantics on both builds. Paths are the engine's (Windows-style)
// names; see platform/env.h.

#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// What an attribute query says about a path.
enum class PathState {
    Missing,    // the system answered that it does not exist
    Exists,     // a file or a folder is there
    Unknown,    // the query failed for another reason (access denied, ...)
};
PathState QueryPath(std::string_view name);

// Renames a file or folder. Fails, replacing nothing, when `to` exists
// (on Linux rename(2) would silently replace an empty folder).
Result<void> RenameNoReplace(std::string_view from, std::string_view to);

// Deletes a file or a folder with all its content; best effort, what cannot
// be deleted stays. Fails when anything was left.
Result<void> RemoveAll(std::string_view name);

// The absolute, cleaned form of a path, relative ones taken against the
// current folder (GetFullPathNameW on Windows).
Result<std::string> FullPath(std::string_view name);

}  // namespace lumora::platform
