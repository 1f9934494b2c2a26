#pragma once
// Unpacking the product archive into the install folder.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumora {

// Called as (percentage done, number of entries) after each file entry.
using ProgressCallback = std::function<void(int percent, int total)>;

// Unpacks the archive into targetFolder (an engine name, Windows style),
// which need not exist: the first entry creates it with its missing parents.
// Every entry name is tested before anything is written; one that would
// leave the target folder refuses the whole archive. Entries are inflated on
// all cores, largest first, but a folder is made before the files inside
// it, the progress callback runs on the calling thread in entry order, and
// no work is left running when the call returns. Fails with the reader's
// error for an archive that cannot be opened, and otherwise with the error
// of the lowest-index entry that could not be written in full; such an
// entry's partly written file is removed.
Result<void> ExtractWithProgress(std::span<const std::byte> archive, std::string_view targetFolder,
                                 const ProgressCallback& progress = {});

// The entry names of the archive in central-directory order.
Result<std::vector<std::string>> ArchiveEntryNames(std::span<const std::byte> archive);

}  // namespace lumora
