#pragma once
// Uninstalling the product: finding the install an uninstaller belongs to,
// stopping the product's programs, removing exactly what the install record
// names, and removing the install's traces outside its folder. No user
// interface: the caller turns the report into a message or an exit status.
//
// What is removed: each file the record lists while it is still a regular
// file (never through a link; a file changed since the install is still the
// product's), the record, the folders the install created when they are
// empty, the Uninstall key, the desktop shortcut when it is ours (named
// after the product key, pointing at this install's main program) and the
// auto-start value when it names this install's main program. Everything
// else stays: files the user added and the folders holding them, the
// per-user settings file, the log files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/install_record.h"
#include "installer/running.h"

namespace lumora {

// How an uninstall ended.
enum class UninstallOutcome {
    Done,           // everything the install made is gone
    RestartNeeded,  // gone, but for files the next restart deletes
    NotInstalled,   // no install of the product belongs here; nothing changed
    Cancelled,      // the user said no; nothing changed
    NotStopped,     // a program of the product could not be ended; nothing removed
    FilesRemain,    // some of the product could not be removed; it stays registered
};

// The install an uninstaller belongs to.
struct FoundInstall {
    std::string ProductKey;
    std::string Folder;  // the install folder, in full
    InstallRecord Record;
};

// The install in `folder` (the folder the uninstaller runs from): the
// product's Uninstall key must name the same folder as its InstallLocation
// (compared as full paths, ignoring letter case), the folder must be a
// folder and not a link, and it must hold a valid install record made for
// the same product and folder. Fails, saying why, otherwise: the product is
// then not installed there, and nothing may be changed.
Result<FoundInstall> FindInstall(std::string_view productKey, std::string_view folder);

// The install whose record lies in `folder`, whatever the Uninstall key
// names: the folder must be a folder and not a link, and hold a valid
// install record made for the same product and folder.
Result<FoundInstall> ReadInstall(std::string_view productKey, std::string_view folder);

// True when two names name the same folder: equal as full paths, ignoring
// letter case as Windows does.
bool SameFolder(std::string_view a, std::string_view b);

// Stops every running program of the install (installer/running.h): each
// process whose executable is one of the record's files in the install
// folder, except the uninstaller itself (which is running). Fails, naming
// the process, when one declined to close or could not be ended; `note`
// hears which were asked and how each ended.
Result<void> StopProduct(const FoundInstall& install, const StopNote& note = {});

// A file or folder named as a root and a path below it.
struct EntryName {
    std::string Root;
    std::string Relative;  // "/" between elements; "." for the root itself
};

// What an uninstall needs from the program running it, for the product's
// files it cannot delete at once.
class UninstallHooks {
public:
    virtual ~UninstallHooks() = default;

    // Offered each product file (its full name) that could not be deleted.
    // Returns where the file is now when the program takes it over, to
    // delete it once the original uninstaller program has ended (that
    // program's own file, which can be moved but not deleted while it runs);
    // nothing otherwise.
    virtual std::optional<EntryName> TakeOver(std::string_view file) = 0;

    // Has the system delete a file, or a folder once it is empty, at the
    // next restart.
    virtual Result<void> DeleteAtRestart(std::string_view name) = 0;
};

// What an uninstall did. Names are full engine names unless said otherwise.
struct UninstallReport {
    UninstallOutcome Outcome = UninstallOutcome::Done;
    // Why the product counts as not installed, or could not be stopped.
    std::string Reason;
    // Folders the install created that stay because they hold other entries
    // (the user's files), parents before their children.
    std::vector<std::string> KeptFolders;
    // What the next restart deletes.
    std::vector<std::string> AtRestart;
    // What could be neither deleted nor scheduled.
    std::vector<std::string> Remaining;
    // Why each of those stays, for the log: the entry, the step that failed
    // on it and the system's error, one line each.
    std::vector<std::string> Failures;
    // Taken over by the program, to delete once the original has ended:
    // files, then the install's folders holding them, deepest first.
    std::vector<EntryName> Deferred;
    // What was left alone or failed on the way, for the log.
    std::vector<std::string> Notes;
};

// Stops the product and removes the install (see the top of this file).
// When a file can be neither deleted nor scheduled, the record and the
// Uninstall key stay, so that the uninstall can be run again.
UninstallReport Uninstall(const FoundInstall& install, UninstallHooks& hooks);

// Before the outcome is told: what the report defers that still lies in the
// install folder `folder` (the original program's own file when another
// program's hold kept it from being moved out, and the folders holding it)
// is scheduled for deletion at the next restart now, so that the outcome,
// which the original must hear before it ends, is already true whatever
// becomes of those entries. FinishDeferred still deletes them at once when
// it can. Updates the report's lists and outcome.
void ScheduleDeferredInFolder(UninstallReport& report, std::string_view folder, UninstallHooks& hooks);

// An install that a new install into another folder has replaced (the
// Uninstall key now names the new one): removed as Uninstall removes it,
// the key left alone.
UninstallReport RemoveSuperseded(const FoundInstall& install, UninstallHooks& hooks);

// Deletes what the report defers to the end of the original program, in
// order; what still cannot be deleted is scheduled for the next restart
// (unless it already is). Updates the report's lists and outcome.
void FinishDeferred(UninstallReport& report, UninstallHooks& hooks);

}  // namespace lumora
