#pragma once
// The steps of one install, each a WorkItem (installer/work_item.h) that
// records what it changed and undoes exactly that. In the order the install
// runs them:
//
//   CheckInstallFolder (installer/install_path.h) the name, the volume and
//                     who may change the folder and the folders above it
//   RefuseLinks       nothing is written where a link is at or below the
//                     install folder (the folders above it are not judged),
//                     nor into a folder whose name holds a zero character
//   StopProduct       asks running copies of the product to close, never this
//                     process, and ends those that cannot be asked; fails
//                     when one declines
//   RemoveLeftovers   staging and moved-aside files an interrupted install
//                     left behind
//   UnpackPayload     the payload: beside the install folder when that holds
//                     only the product's own files (or is missing), else
//                     into it, each file checked and renamed into place
//   WriteRecord       the install record
//   CheckFolderStands (installer/install_path.h) the new tree as it stands
//   SwapIntoPlace     (installer/journal.h) the new tree for the earlier one
//   CheckFolderStands the install folder as it stands
//   RegisterProduct   the Uninstall key, its earlier values remembered
//
// Committing the list deletes the earlier tree and the replaced files.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/extract.h"
#include "installer/failure.h"
#include "installer/install_record.h"
#include "installer/registry.h"
#include "installer/work_item.h"
#include "platform/fs.h"

namespace lumora {

class Logger;

std::unique_ptr<WorkItem> RefuseLinks(std::string installFolder);
std::unique_ptr<WorkItem> StopProduct(std::string programName, Logger& log, WaitReport wait = {});
std::unique_ptr<WorkItem> RemoveLeftovers(std::string installFolder, Logger& log);
std::unique_ptr<WorkItem> RegisterProduct(std::string productKey, RegistryInfo info, Logger& log);

class UnpackPayload : public WorkItem {
public:
    // Into the install folder itself, file by file (an install in place).
    UnpackPayload(std::span<const std::byte> payload, std::string installFolder, Logger& log);
    // Beside it: the whole new tree under NewTreeName (installer/journal.h),
    // made anew (a folder there already fails it); the folders above it are
    // made where missing. Rollback deletes the tree, through the folder
    // above held open, and those folders.
    struct Beside {};
    UnpackPayload(std::span<const std::byte> payload, std::string installFolder, Logger& log, Beside);
    Result<void> Do() override;
    void Rollback() override;
    void Commit() override;

    // After Do: what it put in place and the folders it made (see Unpacking).
    const std::vector<UnpackedFile>& Files() const { return unpacking_.Files(); }
    std::vector<std::string> CreatedFolders() const;

private:
    Unpacking unpacking_;
    Logger& log_;
    std::string tree_;                  // beside: the new tree
    bool treeDone_ = false;             // beside: unpacked in full
    std::vector<std::string> madeAbove_;  // beside: the folders made above it
    std::optional<platform::Folder> parent_;  // beside: the folder the tree is made in, held open
    bool treeMade_ = false;             // beside: the tree is this run's to remove
};

// Writes the record into the install folder. An earlier record there (an
// install into the same folder in place) lends the new one the files and
// folders it names that are still there and that the new one does not name,
// so that the uninstaller still finds them. Rollback puts the earlier record
// back byte for byte, or removes the new one.
std::unique_ptr<WorkItem> WriteRecord(std::string installFolder, InstallRecord record, Logger& log);

// The Desktop's shortcut file named after the product ("" when the Desktop
// cannot be had); and what the finishing touches left: that file when it is
// there, else "", and whether the per-user auto-start value of that name
// starts `programPath`.
std::string ShortcutFile(std::string_view name);
std::string MadeShortcut(std::string_view name);
bool AutoStartNames(std::string_view name, std::string_view programPath);

// After the install stands: records in its record what the finishing
// touches made. Best effort; a failure is logged.
void UpdateRecord(const std::string& installFolder, const std::string& shortcut, bool autoStart, Logger& log);

}  // namespace lumora
