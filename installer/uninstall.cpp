#include "installer/uninstall.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/casefold.h"
#include "base/format.h"
#include "base/winpath.h"
#include "installer/install_path.h"
#include "installer/product.h"
#include "installer/registry.h"
#include "installer/retry.h"
#include "installer/running.h"
#include "installer/shortcut.h"
#include "platform/automation.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace lumora {

namespace {

using platform::EntryKind;

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The full, cleaned form of a name; the name itself when it has none.
std::string Full(std::string_view name) {
    auto full = platform::FullPath(name);
    return full ? *full : winpath::Clean(name);
}

// True when two names name the same file: equal as full paths, ignoring
// letter case as Windows does.
bool SamePath(std::string_view a, std::string_view b) { return EqualFold(Full(a), Full(b)); }

// What is at `relative` below `root`, never following a link at or below the
// root: a link on the way makes the entry a link, a file on the way makes it
// missing.
EntryKind KindBelow(std::string_view root, std::string_view relative) {
    auto folder = platform::Folder::OpenRoot(root);
    if (!folder) return platform::QueryEntry(root) == EntryKind::Missing ? EntryKind::Missing : EntryKind::Unknown;
    if (relative.empty() || relative == ".") return EntryKind::Folder;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string_view element = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
        const EntryKind kind = folder->Query(element);
        if (slash == std::string_view::npos) return kind;
        if (kind != EntryKind::Folder) return kind == EntryKind::Link || kind == EntryKind::Unknown ? kind : EntryKind::Missing;
        auto next = folder->Open(element);
        if (!next) return EntryKind::Unknown;
        folder = std::move(next);
        start = slash + 1;
    }
}

std::string FullName(const EntryName& entry) {
    return entry.Relative == "." ? entry.Root : winpath::Join(entry.Root, entry.Relative);
}

// Deletes a file or an empty folder without following links.
Result<void> RemoveEntry(const EntryName& entry, EntryKind kind) {
    if (kind == EntryKind::Folder) return platform::RemoveEmptyFolderNoFollow(entry.Root, entry.Relative);
    return platform::RemoveFileNoFollow(entry.Root, entry.Relative);
}

// An entry that stays, with the reason: `why` names the step that failed
// and carries the system's error.
void Remain(UninstallReport& report, std::string name, std::string_view why) {
    report.Failures.push_back(Sprintf("failed to remove %s: %s", name, why));
    report.Remaining.push_back(std::move(name));
}

// Has the next restart delete `name` by its name, which the system follows
// then as it finds it: only where nobody but administrators could have put
// a link or another folder on the way meanwhile. Another program's hold is
// waited out like every other operation on the install's files before the
// failure counts. True when scheduled.
bool ScheduleAtRestart(UninstallHooks& hooks, const std::string& name, UninstallReport& report) {
    if (auto trusted = CheckFolderTrust(winpath::Dir(name)); !trusted) {
        Remain(report, name, Sprintf("it cannot be scheduled for deletion at restart: %v", trusted.error()));
        return false;
    }
    auto scheduled = RetryWhileHeld([&] { return hooks.DeleteAtRestart(name); },
                                    [&](const Error& held) { report.Notes.push_back(WaitingText(held)); });
    if (!scheduled) {
        Remain(report, name, scheduled.error().Message());
        return false;
    }
    report.AtRestart.push_back(name);
    return true;
}

// What became of an entry below the install folder.
enum class Fate { Gone, Kept, AtRestart, Remaining, Deferred };

class Removal {
public:
    Removal(const FoundInstall& install, UninstallHooks& hooks, UninstallReport& report)
        : install_(install), hooks_(hooks), report_(report) {}

    // The record's files; true when each is gone, scheduled or taken over.
    bool RemoveFiles() {
        std::vector<std::string> pending;
        for (const InstalledFile& file : install_.Record.Files) {
            const EntryKind kind = KindBelow(Root(), file.Path);
            if (kind == EntryKind::Missing) continue;
            if (kind != EntryKind::File && kind != EntryKind::Unknown) {
                Note(Sprintf("left %s alone: it is no longer a regular file", Name(file.Path)));
                fates_.emplace_back(file.Path, Fate::Kept);
                continue;
            }
            if (platform::RemoveFileNoFollow(Root(), file.Path)) continue;
            pending.push_back(file.Path);
        }
        // What the program takes over (its own running file) needs no wait.
        std::erase_if(pending, [&](const std::string& path) {
            const std::string name = Name(path);
            auto taken = hooks_.TakeOver(name);
            if (!taken) return false;
            const bool moved = !EqualFold(FullName(*taken), name);
            Note(moved ? Sprintf("moved %s to %s, to delete it once the uninstaller has ended", name, FullName(*taken))
                       : Sprintf("%s is deleted once the uninstaller has ended", name));
            report_.Deferred.push_back(*taken);
            fates_.emplace_back(path, moved ? Fate::Gone : Fate::Deferred);
            return true;
        });
        // A program ended a moment ago may still hold its files for a little
        // while (its handles close as it goes away), a scanner may be
        // reading them: they are waited for together before the restart
        // is asked to delete them.
        if (!pending.empty()) {
            (void)RetryWhileHeld(
                [&]() -> Result<void> {
                    std::optional<Error> held;
                    std::erase_if(pending, [&](const std::string& path) {
                        const EntryKind kind = KindBelow(Root(), path);
                        if (kind == EntryKind::Missing) return true;
                        if (kind != EntryKind::File && kind != EntryKind::Unknown) return false;
                        auto removed = platform::RemoveFileNoFollow(Root(), path);
                        if (!removed && !held && MayPass(removed.error())) held = removed.error();
                        return removed.has_value();
                    });
                    if (held) return std::unexpected(*held);
                    return {};
                },
                [&](const Error& held) { Note(WaitingText(held)); });
        }
        bool allHandled = true;
        for (const std::string& path : pending) {
            const Fate fate = Schedule(Name(path));
            fates_.emplace_back(path, fate);
            allHandled = allHandled && fate != Fate::Remaining;
        }
        return allHandled;
    }

    void RemoveRecord() {
        const std::string path(kInstallRecordName);
        if (KindBelow(Root(), path) == EntryKind::Missing) return;
        if (auto removed = platform::RemoveFileNoFollow(Root(), path); !removed) {
            Note(removed.error().Message());
            fates_.emplace_back(path, Schedule(Name(path)));
        }
    }

    // The record on the disk before anything is deleted by it, and the
    // files' deletions before the record goes, so that a power cut leaves a
    // record naming every file still there.
    void FlushRecord() { FlushFolders({std::string(kInstallRecordName)}, /*files=*/true); }
    void FlushFileFolders() {
        std::vector<std::string> names;
        for (const InstalledFile& file : install_.Record.Files) names.push_back(file.Path);
        FlushFolders(names, /*files=*/false);
    }

    // The record stays, with the files that could not be removed.
    void KeepRecord() { fates_.emplace_back(std::string(kInstallRecordName), Fate::Remaining); }

    // The folders the install created, deepest first, each only when empty:
    // one that holds entries of its own (the user's) is kept; one that holds
    // nothing but what is deferred or scheduled follows them.
    void RemoveFolders() {
        std::vector<std::string> kept;
        const auto& folders = install_.Record.Folders;
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            const std::string& path = *it;
            const EntryKind kind = KindBelow(Root(), path);
            if (kind == EntryKind::Missing) continue;
            if (kind != EntryKind::Folder) {
                Note(Sprintf("left %s alone: it is no longer a folder", Name(path)));
                fates_.emplace_back(path, Fate::Kept);
                continue;
            }
            auto removed = platform::RemoveEmptyFolderNoFollow(Root(), path);
            if (removed) continue;
            const Fate contents = ContentsFate(path);
            fates_.emplace_back(path, contents);
            if (contents == Fate::Kept) {
                kept.push_back(Name(path));
            } else if (contents == Fate::Deferred) {
                report_.Deferred.push_back({Root(), path});
            } else if (contents == Fate::AtRestart) {
                Note(removed.error().Message());
                fates_.back().second = Schedule(Name(path));
            }
        }
        report_.KeptFolders.assign(kept.rbegin(), kept.rend());
    }

private:
    // The folders holding `paths`, each once, and with `files` the files
    // themselves. Best effort: what cannot be flushed is noted.
    void FlushFolders(const std::vector<std::string>& paths, bool files) {
        auto root = platform::Folder::OpenRoot(Root());
        if (!root) return;
        std::vector<std::string> done;
        for (const std::string& path : paths) {
            const size_t slash = path.rfind('/');
            const std::string above = slash == std::string::npos ? std::string() : path.substr(0, slash);
            auto folder = root->Open(above);
            if (!folder) continue;
            if (files && folder->Query(path.substr(slash + 1)) == EntryKind::File)
                if (auto flushed = folder->FlushFile(path.substr(slash + 1)); !flushed) Note(flushed.error().Message());
            if (std::any_of(done.begin(), done.end(), [&](const std::string& d) { return EqualFold(d, above); }))
                continue;
            done.push_back(above);
            if (auto flushed = folder->Flush(); !flushed) Note(flushed.error().Message());
        }
    }

    const std::string& Root() const { return install_.Folder; }
    std::string Name(std::string_view relative) const {
        return relative == "." ? Root() : winpath::Join(Root(), relative);
    }
    void Note(std::string text) { report_.Notes.push_back(std::move(text)); }

    Fate Schedule(const std::string& name) {
        return ScheduleAtRestart(hooks_, name, report_) ? Fate::AtRestart : Fate::Remaining;
    }

    // What becomes of a folder that could not be removed, by what it still
    // holds: Kept when any entry is not the product's or is left alone (the
    // user's), Remaining when a product file there stays, Deferred when
    // something there waits for the end of the uninstaller, AtRestart
    // otherwise (only what the restart deletes, or nothing at all).
    Fate ContentsFate(const std::string& path) const {
        auto folder = platform::Folder::OpenRoot(Root());
        if (folder && path != ".") folder = folder->Open(path);
        if (!folder) return Fate::Kept;
        auto children = folder->List();
        if (!children) return Fate::Kept;
        Fate out = Fate::AtRestart;
        for (const platform::FolderChild& child : *children) {
            const std::string childPath = path == "." ? child.Name : path + "/" + child.Name;
            const auto fate = std::find_if(fates_.rbegin(), fates_.rend(),
                                           [&](const auto& f) { return EqualFold(f.first, childPath); });
            if (fate == fates_.rend() || fate->second == Fate::Kept || fate->second == Fate::Gone) return Fate::Kept;
            if (fate->second == Fate::Remaining)
                out = Fate::Remaining;
            else if (fate->second == Fate::Deferred && out != Fate::Remaining)
                out = Fate::Deferred;
        }
        return out;
    }

    const FoundInstall& install_;
    UninstallHooks& hooks_;
    UninstallReport& report_;
    std::vector<std::pair<std::string, Fate>> fates_;  // by path below the install folder
};

// The program an auto-start value starts: the text between
// its first pair of double quotes, or the whole text.
std::string ProgramOf(std::string_view command) {
    if (command.starts_with('"')) {
        const size_t close = command.find('"', 1);
        return std::string(command.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return std::string(command);
}

// The desktop shortcut, when it is ours: a regular file named after the
// product key whose target is the install's main program. Looks at the one
// the record names and at the current user's.
void RemoveShortcut(const FoundInstall& install, const std::string& mainProgram, UninstallReport& report) {
    const std::string fileName = install.ProductKey + ".lnk";
    std::vector<std::string> candidates;
    if (!install.Record.Shortcut.empty()) candidates.push_back(install.Record.Shortcut);
    if (auto desktop = GetDesktopPath()) candidates.push_back(winpath::Join(*desktop, fileName));
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& file = candidates[i];
        if (std::any_of(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const std::string& earlier) { return SamePath(earlier, file); }))
            continue;
        if (!EqualFold(winpath::Base(file), fileName) || platform::QueryEntry(file) != EntryKind::File) continue;
        std::string target;
        {
            platform::ComApartment com;
            auto read = platform::ReadShortcutTarget(file);
            if (!read) {
                report.Notes.push_back(Sprintf("kept the shortcut %s: cannot read it: %v", file, read.error()));
                continue;
            }
            target = *read;
        }
        if (target.empty() || !SamePath(target, mainProgram)) {
            report.Notes.push_back(Sprintf("kept the shortcut %s: it points at %s", file, target));
            continue;
        }
        if (auto removed = platform::RemoveFileNoFollow(winpath::Dir(file), winpath::Base(file)); !removed)
            Remain(report, file, removed.error().Message());
    }
}

// The per-user auto-start value, when it names the install's main program.
void RemoveAutoStart(const FoundInstall& install, const std::string& mainProgram, UninstallReport& report) {
    auto key = platform::RegKey::Open(platform::RegRoot::CurrentUser, kRunKey,
                                      platform::kKeyQueryValue | platform::kKeySetValue);
    if (!key) return;
    auto value = key->QueryValue(install.ProductKey);
    if (!value) return;
    const std::string data = value->type == platform::kRegSz || value->type == platform::kRegExpandSz
                                 ? platform::DecodeRegString(value->data)
                                 : std::string();
    const std::string program = ProgramOf(data);
    if (program.empty() || !SamePath(program, mainProgram)) {
        report.Notes.push_back(Sprintf("kept the auto-start value %s: it starts %s", install.ProductKey, data));
        return;
    }
    if (auto deleted = key->DeleteValue(install.ProductKey); !deleted)
        Remain(report, Sprintf("HKEY_CURRENT_USER\\%s\\%s", kRunKey, install.ProductKey),
               Sprintf("failed to delete the auto-start value %s: %v", install.ProductKey, deleted.error()));
}

}  // namespace

Result<FoundInstall> FindInstall(std::string_view productKey, std::string_view folder) {
    auto info = GetUninstallRegistry(productKey);
    if (!info) return std::unexpected(info.error());
    const std::string& location = info->InstallLocation;
    if (location.empty()) return Fail("the Uninstall key names no install folder");
    if (!SamePath(location, folder)) return Fail(Sprintf("the Uninstall key names the install folder %s", location));
    return ReadInstall(productKey, location);
}

bool SameFolder(std::string_view a, std::string_view b) { return SamePath(a, b); }

Result<FoundInstall> ReadInstall(std::string_view productKey, std::string_view folder) {
    FoundInstall found;
    found.ProductKey = std::string(productKey);
    found.Folder = Full(folder);
    // What the record names is removed, and its programs stopped, with an
    // administrator's rights: it is read only from a folder nobody else
    // could have put it in.
    if (auto trusted = CheckFolderTrust(found.Folder); !trusted)
        return std::unexpected(Errorf("the install folder may have been changed by others: %v", trusted.error()));
    auto root = platform::Folder::OpenRoot(found.Folder);
    if (!root) return std::unexpected(Errorf("failed to open the install folder: %v", root.error()));
    auto text = root->ReadFile(kInstallRecordName);
    if (!text) return std::unexpected(Errorf("no install record: %v", text.error()));
    auto record = ParseInstallRecord(*text);
    if (!record) return std::unexpected(record.error());
    if (!EqualFold(record->Product, productKey))
        return Fail(Sprintf("the install record is for another product: %s", record->Product));
    if (!SamePath(record->InstallLocation, found.Folder))
        return Fail(Sprintf("the install record is for the install folder %s", record->InstallLocation));
    found.Record = std::move(*record);
    return found;
}

Result<void> StopProduct(const FoundInstall& install, const StopNote& note) {
    std::vector<std::string> programs;
    for (const InstalledFile& file : install.Record.Files) {
        // The uninstaller runs from the install folder itself.
        if (EqualFold(file.Path, product::kUninstaller)) continue;
        programs.push_back(winpath::Join(install.Folder, file.Path));
    }
    auto ours = [&](std::string_view image) {
        return std::any_of(programs.begin(), programs.end(),
                           [&](const std::string& p) { return EqualFold(winpath::Clean(image), p); });
    };
    return StopProcesses(ours, product::kMainProgram, note);
}

namespace {

// Removes the install's files, record and folders, its shortcut and
// auto-start value, and with `dropKey` its Uninstall key.
UninstallReport RemoveInstall(const FoundInstall& install, UninstallHooks& hooks, bool dropKey) {
    UninstallReport report;
    if (auto stopped = StopProduct(install, [&](const std::string& line) { report.Notes.push_back(line); }); !stopped) {
        report.Outcome = UninstallOutcome::NotStopped;
        report.Reason = stopped.error().Message();
        return report;
    }

    Removal removal(install, hooks, report);
    removal.FlushRecord();
    const bool filesHandled = removal.RemoveFiles();
    removal.FlushFileFolders();

    const std::string mainProgram = winpath::Join(install.Folder, product::kMainProgram);
    RemoveShortcut(install, mainProgram, report);
    RemoveAutoStart(install, mainProgram, report);

    // With a file that nothing will delete, the install stays registered
    // with its record, so that the uninstall can be run again.
    const bool keepRegistration = !filesHandled || !report.Remaining.empty();
    if (keepRegistration)
        removal.KeepRecord();
    else
        removal.RemoveRecord();
    removal.RemoveFolders();
    if (!keepRegistration && dropKey) {
        const std::string key = getUninstallRegistryKeyPath(install.ProductKey);
        if (auto deleted = platform::DeleteKeyTree(platform::RegRoot::LocalMachine, key); !deleted)
            Remain(report, "HKEY_LOCAL_MACHINE\\" + key, Sprintf("failed to delete the Uninstall key: %v", deleted.error()));
    }

    if (!report.Remaining.empty())
        report.Outcome = UninstallOutcome::FilesRemain;
    else if (!report.AtRestart.empty())
        report.Outcome = UninstallOutcome::RestartNeeded;
    return report;
}

}  // namespace

UninstallReport Uninstall(const FoundInstall& install, UninstallHooks& hooks) {
    return RemoveInstall(install, hooks, /*dropKey=*/true);
}

UninstallReport RemoveSuperseded(const FoundInstall& install, UninstallHooks& hooks) {
    return RemoveInstall(install, hooks, /*dropKey=*/false);
}

namespace {

// True when `name` is `folder` or lies below it, as full paths compared
// ignoring letter case.
bool Within(std::string_view name, std::string_view folder) {
    const std::string full = Full(name);
    const std::string root = Full(folder);
    if (EqualFold(full, root)) return true;
    return full.size() > root.size() && winpath::IsSeparator(full[root.size()]) &&
           EqualFold(std::string_view(full).substr(0, root.size()), root);
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(n, name); });
}

// The outcome the lists give.
void Settle(UninstallReport& report) {
    if (!report.Remaining.empty())
        report.Outcome = UninstallOutcome::FilesRemain;
    else if (!report.AtRestart.empty() && report.Outcome == UninstallOutcome::Done)
        report.Outcome = UninstallOutcome::RestartNeeded;
}

}  // namespace

void ScheduleDeferredInFolder(UninstallReport& report, std::string_view folder, UninstallHooks& hooks) {
    for (const EntryName& entry : report.Deferred) {
        const std::string name = FullName(entry);
        if (!Within(name, folder) || Listed(report.AtRestart, name) || Listed(report.Remaining, name)) continue;
        (void)ScheduleAtRestart(hooks, name, report);
    }
    Settle(report);
}

void FinishDeferred(UninstallReport& report, UninstallHooks& hooks) {
    for (const EntryName& entry : report.Deferred) {
        const EntryKind kind = KindBelow(entry.Root, entry.Relative);
        if (kind == EntryKind::Missing) continue;
        const std::string name = FullName(entry);
        auto removed = kind == EntryKind::Link ? Result<void>(Fail("it is a link")) : RemoveEntry(entry, kind);
        if (removed) continue;
        report.Notes.push_back(removed.error().Message());
        if (Listed(report.AtRestart, name) || Listed(report.Remaining, name)) continue;
        if (kind == EntryKind::Link)
            Remain(report, name, "it is a link");
        else
            (void)ScheduleAtRestart(hooks, name, report);
    }
    report.Deferred.clear();
    Settle(report);
}

}  // namespace lumora
