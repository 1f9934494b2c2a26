#pragma once
// Unpacking the product archive into the install folder, as one change that
// can be kept or undone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/retry.h"

namespace lumora {

// Called as (percentage done, number of entries) after each file entry.
using ProgressCallback = std::function<void(int percent, int total)>;

// One file an unpacking put in place.
struct UnpackedFile {
    std::string Path;  // relative to the target folder, "/" between elements
    uint64_t Size = 0;
    uint32_t Crc32 = 0;
};

// Unpacks the archive into a target folder (an engine name, Windows style)
// that need not exist, without ever writing, moving or deleting through a
// link at or below it.
//
// Every entry name is tested before anything is written; one that would
// leave the target folder, or that uses a name the installer reserves,
// refuses the whole archive. Each file entry is inflated into a new file
// with a reserved staging name beside its target (in a new tree, see
// IntoNewTree, under its own name) and checked (size and
// CRC-32) on all cores, largest first (an entry that comes in pieces, see
// zip::Entry, by several cores at once, each piece written at its place in
// the one file); a folder is made before the files in it, and the progress
// callback runs on the calling thread in entry order.
// Only when every entry has been checked are the files renamed into place,
// in entry order; a file they replace is first moved aside under a reserved
// name. Of several entries that name the same file (as Windows compares
// names), the last one is put in place.
//
// Every file put in place has its data on the disk before it is closed, and
// every folder written into its entries before Run returns, so that a power
// cut after Run keeps what Run put in place.
//
// Then Commit deletes the moved-aside files, or Rollback puts the folder back
// exactly as it was: the new files, the staging files and the folders made
// (the target folder and its parents included) go, and every replaced file
// gets its name back.
class Unpacking {
public:
    Unpacking(std::span<const std::byte> archive, std::string targetFolder);
    ~Unpacking();
    Unpacking(const Unpacking&) = delete;
    Unpacking& operator=(const Unpacking&) = delete;

    // Fails with the reader's error for an archive that cannot be opened, for
    // a refused name, and otherwise with the error of the lowest-index entry
    // that could not be unpacked or put in place. No work is left running
    // when it returns.
    Result<void> Run(const ProgressCallback& progress = {});

    // Puts the folder back as it was before Run; what could not be undone is
    // returned (and stays). Nothing for an archive that was refused.
    std::vector<Error> Rollback();
    // Deletes the files that were moved aside; best effort (a moved-aside
    // file that stays keeps its reserved name).
    void Commit();

    // Renames and deletes that another program's hold on a file makes
    // fail are tried again for a while (installer/retry.h); `waiting` hears
    // of each such wait once.
    void OnWait(WaitNotice waiting);

    // Whether files and folders are flushed to the disk (the default); off
    // only to measure what the flushing costs.
    void FlushToDisk(bool flush);

    // Says that the target folder was made anew, empty, for this unpacking,
    // and that the whole tree is deleted unless it is kept (as a new tree
    // unpacked beside the install folder, swapped in only once complete):
    // nothing else sees a file in it before then, so each file is made
    // under its own name at once (still exclusively, through the folder held
    // open) instead of under a staging name renamed into place. Of several
    // entries naming the same file, all but the last still go through a
    // staging name. Call before Run.
    void IntoNewTree();

    // After Run: the files put in place, in archive order, and the folders
    // it made below the target folder, relative to it ("/" between elements,
    // "." for the target folder itself), parents before children.
    const std::vector<UnpackedFile>& Files() const;
    const std::vector<std::string>& CreatedFolders() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Unpacks as Unpacking does, keeping the result on success and undoing
// everything on failure.
Result<void> ExtractWithProgress(std::span<const std::byte> archive, std::string_view targetFolder,
                                 const ProgressCallback& progress = {});

// Makes `folder` with every missing parent, appending to `made` each folder
// it made, outermost first (also those made before a failure).
Result<void> MakeMissingFolders(std::string_view folder, std::vector<std::string>& made);
// Removes the folders of `made`, innermost first, each only when it is empty
// and not a link; what stays is appended to `left`. Empties `made`.
void RemoveMadeFolders(std::vector<std::string>& made, std::vector<Error>& left);

// The entry names of the archive in central-directory order.
Result<std::vector<std::string>> ArchiveEntryNames(std::span<const std::byte> archive);

}  // namespace lumora
