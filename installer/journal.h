#pragma once
// An install that a kill at any moment cannot leave half done.
//
// The new tree is unpacked in full beside the install folder, under the
// folder's name followed by ".lumora-new", while the earlier install stays
// whole and runnable. Once the new tree is checked and its record written, a
// small journal (the folder's name followed by ".lumora-journal", written to
// a temporary name, flushed and renamed into place, so that it is there
// whole or not at all, even after a power cut) says that the install is to
// be finished; then two renames swap the trees (the earlier one goes to
// ".lumora-old") and the folder above is flushed, so that the swap is on
// the disk before the Uninstall key is written and before the earlier tree
// is deleted and, last, the journal.
//
// The next run of the installer or the uninstaller puts right what a kill
// left before it does anything else (RecoverInstall): with a journal it
// finishes the install (rolls forward); without one it deletes a new tree
// that was never swapped in (rolls back).

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "installer/registry.h"
#include "installer/work_item.h"

namespace lumora {

class Logger;

// The names beside the install folder.
std::string NewTreeName(std::string_view installFolder);
std::string OldTreeName(std::string_view installFolder);
std::string JournalName(std::string_view installFolder);
// What the journal's temporary file adds to JournalName.
inline constexpr std::string_view kJournalTempTail = ".new";

// What the journal says: the Uninstall key's values to write.
struct Journal {
    std::string ProductKey;
    RegistryInfo Info;  // Info.InstallLocation is the install folder
};
std::string SerializeJournal(const Journal& journal);
Result<Journal> ParseJournal(std::string_view text);

// Puts right what an interrupted install of `installFolder` left beside it.
// With a journal: the swap is finished, the key written, the earlier tree
// and the journal deleted (forward). Without one: a new tree is deleted. The
// uninstaller runs from inside the install folder, which it cannot rename:
// with `mayMoveFolder` false, a journal whose new tree has not been swapped
// in yet is rolled back instead (the new tree and the journal go). Logged;
// what cannot be put right stays for the next run.
void RecoverInstall(std::string_view productKey, std::string_view installFolder, Logger& log,
                    bool mayMoveFolder = true);

// The staging and moved-aside files an interrupted install in place left
// inside the folder (installer/install_record.h): a file moved aside whose
// own name is free gets it back (the earlier file, never replaced), every
// other one goes. Files only, at any depth, never through a link. Logged.
void PutBackLeftovers(std::string_view installFolder, Logger& log);

// The step that swaps a checked new tree (NewTreeName) into place: the
// journal, then the two renames. Rollback swaps back and deletes the
// journal; Commit deletes the earlier tree and then the journal.
std::unique_ptr<WorkItem> SwapIntoPlace(std::string productKey, RegistryInfo info, Logger& log);

}  // namespace lumora
