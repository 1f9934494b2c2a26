#pragma once
// Small-file input and output and folder listings for the engine's own files
// (settings, logs), by the engine's (Windows-style) names; see platform/env.h.
// Errors read "<operation> <name>: <the system's reason>".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumora::platform {

// Creates a folder and every missing parent, with permission `mode` where
// the platform has permission bits (less the process's umask). A folder
// that is already there is success; a file in the way is not.
Result<void> MakeFolders(std::string_view name, unsigned mode);

// The whole content of a file. A folder cannot be read.
Result<std::string> ReadWholeFile(std::string_view name);

// Opens the file for writing, created with `mode` if missing and emptied if
// present, writes all of `bytes` and closes it.
Result<void> WriteWholeFile(std::string_view name, std::string_view bytes, unsigned mode);

// Opens the file for appending, created with `mode` if missing, writes
// `bytes` with one write call and closes it. Appends from several threads or
// processes to the same file each land whole at the end.
Result<void> AppendOnce(std::string_view name, std::string_view bytes, unsigned mode);

// One folder entry as the listing reports it: its own details, not those of
// a link's target; a sub-folder has the size the system reports for it.
struct FolderEntry {
    std::string Name;
    std::chrono::sys_time<std::chrono::nanoseconds> Modified;
    int64_t Size = 0;
};

struct FolderListing {
    // In the order the system lists them, without "." and "..". An entry
    // whose details cannot be had (removed meanwhile) is left out.
    std::vector<FolderEntry> Entries;
    // Set when the listing failed or stopped early; Entries then holds what
    // was listed before.
    std::optional<Error> Failure;
};
FolderListing ListFolder(std::string_view name);

}  // namespace lumora::platform
