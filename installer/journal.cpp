/*
 * Puts a finished new tree in the install folder's place and mends a swap that was broken off.
 * SwapItem writes the journal, moves the earlier folder aside, gives the new tree its name, and
 * leaves deleting the earlier tree to Commit. The state lives on the disk, under fixed suffixes
 * beside the folder, and RecoverInstall reads it from there to finish the swap or go back. So the
 * journal is written first and removed last. PutBackLeftovers does the like for single files
 * inside the folder.
 */
#include "installer/journal.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/install_record.h"
#include "installer/logger.h"
#include "installer/retry.h"
#include "platform/fs.h"
#include "platform/rights.h"

namespace lumora {

namespace {

using json = nlohmann::ordered_json;
using platform::EntryKind;

constexpr int kJournalFormat = 1;
// Put after the folder's name, unlike the reserved prefixes inside it: "Lumora" has
// "Lumora.lumora-new" and "Lumora.lumora-old" beside it, so a swap is two renames within one
// folder.
constexpr std::string_view kNewSuffix = ".lumora-new";
constexpr std::string_view kOldSuffix = ".lumora-old";
constexpr std::string_view kJournalSuffix = ".lumora-journal";
constexpr std::string_view kJournalTempSuffix = ".lumora-journal.new";

// The install folder as the folder above it and its name there.
struct Beside {
    platform::Folder parent;
    std::string leaf;

    // An empty suffix names the install folder itself, which is what Query("") and Rename("", ...)
    // mean below.
    std::string Name(std::string_view suffix) const { return leaf + std::string(suffix); }
    std::string Full(std::string_view suffix) const { return parent.ChildName(Name(suffix)); }
    EntryKind Query(std::string_view suffix) const { return parent.Query(Name(suffix)); }
    // The renames here on the disk: before the key names the tree and
    // before anything of the other tree is deleted.
    Result<void> Flush() const { return parent.Flush(); }
    Result<void> Rename(std::string_view from, std::string_view to, const WaitNotice& waiting) const {
        return RetryWhileHeld([&] { return parent.Rename(Name(from), Name(to)); }, waiting);
    }
    // A whole tree beside the folder, through the folder above held open,
    // never through a link.
    Result<void> RemoveTree(std::string_view suffix) const { return parent.RemoveTree(Name(suffix)); }
};

// Nothing for a volume's root, which has no place beside it.
std::optional<Beside> BesideOf(std::string_view installFolder) {
    // "C:\Apps\Lumora" gives the open folder "C:\Apps" and the leaf "Lumora"; "C:\" is its own
    // parent and gives nothing. A folder above that cannot be opened gives nothing as well, so
    // callers cannot tell the cases apart.
    const std::string clean = winpath::Clean(installFolder);
    const std::string above = winpath::Dir(clean);
    if (above == clean || winpath::Base(clean).empty()) return std::nullopt;
    auto parent = platform::Folder::OpenRoot(above);
    if (!parent) return std::nullopt;
    return Beside{std::move(*parent), winpath::Base(clean)};
}

Result<void> WriteJournal(const Beside& at, const Journal& journal) {
    // The folder above may let others write; the journal is ours alone. On
    // the disk, with its name, before the step it describes.
    return at.parent.ReplaceFile(at.Name(kJournalSuffix), at.Name(kJournalTempSuffix), SerializeJournal(journal),
                                 platform::Rights::Program);
}

Result<void> RemoveJournal(const Beside& at) {
    // No journal counts as success, so the removal can be repeated.
    if (at.Query(kJournalSuffix) == EntryKind::Missing) return {};
    return RetryWhileHeld([&] { return at.parent.RemoveFile(at.Name(kJournalSuffix)); });
}

}  // namespace

void PutBackLeftovers(std::string_view installFolder, Logger& log) {
    if (platform::QueryEntry(installFolder) != EntryKind::Folder) return;
    auto root = platform::Folder::OpenRoot(installFolder);
    if (!root) return;
    std::vector<platform::Folder> pending{*root};
    while (!pending.empty()) {
        const platform::Folder folder = std::move(pending.back());
        pending.pop_back();
        auto children = folder.List();
        if (!children) continue;
        for (const platform::FolderChild& child : *children) {
            // Folders are entered, whatever their name, and never deleted here; what is neither
            // folder nor file is passed over by the next test.
            if (child.Kind == EntryKind::Folder) {
                if (auto below = folder.Open(child.Name)) pending.push_back(std::move(*below));
                continue;
            }
            if (child.Kind != EntryKind::File || !IsLeftoverName(child.Name)) continue;
            // Both prefixes are twelve characters long, so substr stays in range for a staging
            // name too.
            const std::string own = child.Name.substr(kAsidePrefix.size());
            // ".lumora-old.app.exe" gives "app.exe". A name that has the prefix in other letter
            // case, or nothing after it, is not put back but deleted as a leftover.
            const bool aside = child.Name.size() > kAsidePrefix.size() && AsideName(own) == child.Name;
            // With its own name free, the moved-aside file may be the last copy, left by a stop
            // between moving it away and placing the new one. With that name taken it is spare,
            // and the next branch deletes it as it does staging files.
            if (aside && folder.Query(own) == EntryKind::Missing) {
                if (auto back = folder.Rename(child.Name, own); back)
                    log.Info("put back %s, moved aside by an interrupted install", folder.ChildName(own));
                else
                    log.Error("failed to put back a file moved aside: %v", back.error());
            } else if (auto removed = folder.RemoveFile(child.Name); removed) {
                log.Info("removed %s, left by an interrupted install", folder.ChildName(child.Name));
            } else {
                log.Error("failed to remove leftover file: %v", removed.error());
            }
        }
    }
}

namespace {

// Each flag is set right after its step succeeds, and Rollback undoes the flagged steps in
// reverse.
class SwapItem : public WorkItem {
public:
    SwapItem(std::string key, RegistryInfo info, Logger& log)
        : journal_{std::move(key), std::move(info)}, log_(log) {}

    Result<void> Do() override {
        // The folder comes from the registry values, so InstallLocation has to be the one the new
        // tree was made beside.
        auto at = BesideOf(journal_.Info.InstallLocation);
        if (!at) return Fail(Sprintf("failed to install into %s: no place beside it", journal_.Info.InstallLocation));
        at_ = std::move(at);
        // Comes before the first rename: between the two renames no folder bears the install's
        // name, and the journal is what lets RecoverInstall finish forward from there.
        if (auto written = WriteJournal(*at_, journal_); !written)
            return std::unexpected(Errorf("failed to write the install journal: %w", written.error()));
        journaled_ = true;
        const WaitNotice waiting = [this](const Error& held) { log_.Info("%s", WaitingText(held)); };
        // A first install has nothing to move aside; movedOld_ then stays false and Commit deletes
        // no tree.
        if (at_->Query("") != EntryKind::Missing) {
            if (auto moved = at_->Rename("", kOldSuffix, waiting); !moved)
                return std::unexpected(Errorf("failed to move the earlier install aside: %w", moved.error()));
            movedOld_ = true;
        }
        if (auto moved = at_->Rename(kNewSuffix, "", waiting); !moved)
            return std::unexpected(Errorf("failed to put the new install in place: %w", moved.error()));
        swapped_ = true;
        // swapped_ is already set, so Rollback after a failed flush takes the new tree out again.
        if (auto flushed = at_->Flush(); !flushed)
            return std::unexpected(Errorf("failed to put the new install in place: %w", flushed.error()));
        return {};
    }

    void Rollback() override {
        if (!at_) return;
        const WaitNotice waiting = [this](const Error& held) { log_.Info("%s", WaitingText(held)); };
        bool back = true;
        // The new tree has to give up the name before the earlier one can take it back. Where that
        // fails, back turns false and the steps after it are skipped.
        if (swapped_) {
            if (auto moved = at_->Rename("", kNewSuffix, waiting); !moved) {
                log_.Error("failed to take the new install out again: %v", moved.error());
                back = false;
            }
        }
        if (back && movedOld_) {
            if (auto moved = at_->Rename(kOldSuffix, "", waiting); !moved) {
                log_.Error("failed to put the earlier install back: %v", moved.error());
                back = false;
            }
        }
        // The renames are flushed before the journal goes; otherwise a power cut could lose them
        // after it is gone.
        if (back && (swapped_ || movedOld_)) {
            if (auto flushed = at_->Flush(); !flushed) {
                log_.Error("failed to put the earlier install back: %v", flushed.error());
                back = false;
            }
        }
        // With a tree out of place the journal stays: the next run finishes
        // the install instead.
        if (back && journaled_) {
            if (auto removed = RemoveJournal(*at_); !removed)
                log_.Error("failed to remove the install journal: %v", removed.error());
        }
        swapped_ = movedOld_ = journaled_ = false;
    }

    void Commit() override {
        if (!at_) return;
        // The journal outlives the earlier tree. If the run stops during the deletion,
        // RecoverInstall finds no new tree left to move, writes the key from the journal and
        // deletes the rest.
        if (movedOld_) {
            if (auto removed = at_->RemoveTree(kOldSuffix); !removed) {
                // The journal stays, so that the next run deletes the rest.
                log_.Error("failed to delete the earlier install: %v", removed.error());
                return;
            }
        }
        if (auto removed = RemoveJournal(*at_); !removed)
            log_.Error("failed to remove the install journal: %v", removed.error());
    }

private:
    Journal journal_;
    Logger& log_;
    // Holds the folder above open from Do on, so that Rollback and Commit work in the very folder
    // the journal went into.
    std::optional<Beside> at_;
    bool journaled_ = false;
    bool movedOld_ = false;
    bool swapped_ = false;
};

}  // namespace

std::string NewTreeName(std::string_view installFolder) {
    // Cleaned as BesideOf does it, so both arrive at one name. A suffix put straight after a
    // trailing backslash would name something inside the folder.
    return winpath::Clean(installFolder) + std::string(kNewSuffix);
}
std::string OldTreeName(std::string_view installFolder) {
    return winpath::Clean(installFolder) + std::string(kOldSuffix);
}
std::string JournalName(std::string_view installFolder) {
    return winpath::Clean(installFolder) + std::string(kJournalSuffix);
}

std::string SerializeJournal(const Journal& journal) {
    const RegistryInfo& i = journal.Info;
    // ParseJournal demands every member written here, so a new one has to be added in both.
    json info = {{"DisplayName", i.DisplayName},       {"Publisher", i.Publisher},
                 {"DisplayVersion", i.DisplayVersion}, {"InstallLocation", i.InstallLocation},
                 {"UninstallString", i.UninstallString}, {"EstimatedSize", i.EstimatedSize},
                 {"URLInfoAbout", i.URLInfoAbout},     {"URLUpdateInfo", i.URLUpdateInfo},
                 {"DisplayIcon", i.DisplayIcon}};
    const json all = {{"format", kJournalFormat}, {"product", journal.ProductKey}, {"registry", std::move(info)}};
    return all.dump() + "\n";
}

Result<Journal> ParseJournal(std::string_view text) {
    const json all = json::parse(text, nullptr, /*allow_exceptions=*/false);
    auto text_of = [](const json& object, const char* name) -> std::optional<std::string> {
        // contains has to come first: on a const object, operator[] must not be used with a
        // missing key.
        if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return std::nullopt;
        return object[name].get<std::string>();
    };
    if (!all.is_object() || !all.contains("format") || all["format"] != kJournalFormat || !all.contains("registry"))
        return Fail("not an install journal");
    const json& info = all["registry"];
    Journal journal;
    // The positions matter: the assignments below take the fields by index. EstimatedSize, the one
    // number, is checked apart.
    std::optional<std::string> fields[] = {text_of(all, "product"),          text_of(info, "DisplayName"),
                                           text_of(info, "Publisher"),       text_of(info, "DisplayVersion"),
                                           text_of(info, "InstallLocation"), text_of(info, "UninstallString"),
                                           text_of(info, "URLInfoAbout"),    text_of(info, "URLUpdateInfo"),
                                           text_of(info, "DisplayIcon")};
    for (const auto& field : fields)
        if (!field) return Fail("not an install journal: a member is missing");
    if (!info.contains("EstimatedSize") || !info["EstimatedSize"].is_number_unsigned())
        return Fail("not an install journal: a member is missing");
    journal.ProductKey = *fields[0];
    // Filled in by position, so the order has to follow RegistryInfo's members, with the size
    // between UninstallString and URLInfoAbout.
    journal.Info = {*fields[1], *fields[2], *fields[3], *fields[4], *fields[5],
                    info["EstimatedSize"].get<uint64_t>(), *fields[6], *fields[7], *fields[8]};
    return journal;
}

// Decides by what lies on the disk. Without an accepted journal it goes back; with one it goes
// forward, unless that would move a standing folder against mayMoveFolder. A step that fails going
// forward returns with the journal in place, so the next run can try again.
void RecoverInstall(std::string_view productKey, std::string_view installFolder, Logger& log, bool mayMoveFolder) {
    auto at = BesideOf(installFolder);
    if (!at) return;
    const std::string folder = at->Full("");
    const WaitNotice waiting = [&](const Error& held) { log.Info("%s", WaitingText(held)); };
    if (at->Query(kJournalTempSuffix) == EntryKind::File) (void)at->parent.RemoveFile(at->Name(kJournalTempSuffix));

    std::optional<Journal> journal;
    if (at->Query(kJournalSuffix) == EntryKind::File) {
        auto text = at->parent.ReadFile(at->Name(kJournalSuffix));
        auto parsed = text ? ParseJournal(*text) : Result<Journal>(std::unexpected(text.error()));
        // Only a journal of this product for this very folder is followed,
        // and only one that nobody but administrators could have written or
        // changed, with a new tree of the same kind: what it says ends up
        // in the Uninstall key, and the tree as the install an administrator
        // later runs.
        const bool ours = !platform::OthersMayChange(at->Full(kJournalSuffix)) &&
                          (at->Query(kNewSuffix) == EntryKind::Missing ||
                           !platform::OthersMayChange(at->Full(kNewSuffix)));
        // A journal turned down leaves this optional empty, which leads to going back, where its
        // file is deleted.
        if (parsed && parsed->ProductKey == productKey &&
            winpath::Clean(parsed->Info.InstallLocation) == winpath::Clean(installFolder) && ours)
            journal = std::move(*parsed);
        else
            log.Error("failed to read the install journal %s: %s", at->Full(kJournalSuffix),
                      !parsed  ? parsed.error().Message()
                      : !ours ? std::string("accounts other than administrators may have changed it")
                              : std::string("it is for another install"));
    }

    const bool newThere = at->Query(kNewSuffix) == EntryKind::Folder;
    // Take an accepted journal, a new tree and mayMoveFolder false: with the folder still there
    // this goes back; with the folder already moved aside it goes forward, since nothing standing
    // has to move.
    if (!journal || (newThere && !mayMoveFolder && at->Query("") != EntryKind::Missing)) {
        // Back: the new tree never took the folder's place.
        if (at->Query(kNewSuffix) != EntryKind::Missing) {
            if (auto removed = at->RemoveTree(kNewSuffix); removed)
                log.Info("removed %s, left by an interrupted install", at->Full(kNewSuffix));
            else
                log.Error("failed to remove %s: %v", at->Full(kNewSuffix), removed.error());
        }
        if (at->Query(kOldSuffix) != EntryKind::Missing) {
            // With the name free, the earlier tree is put back as the install; with the name
            // taken, it is spare and is deleted.
            if (at->Query("") == EntryKind::Missing) {
                auto moved = at->Rename(kOldSuffix, "", waiting);
                if (moved) moved = at->Flush();
                if (moved)
                    log.Info("put back the earlier install in %s", folder);
                else
                    log.Error("failed to put back the earlier install: %v", moved.error());
            } else if (auto removed = at->RemoveTree(kOldSuffix); removed) {
                log.Info("removed %s, left by an interrupted install", at->Full(kOldSuffix));
            }
        }
        // Removed even when a step above failed: with no journal the next run takes this branch
        // again.
        if (at->Query(kJournalSuffix) == EntryKind::File) {
            if (auto removed = RemoveJournal(*at); !removed)
                log.Error("failed to remove the install journal: %v", removed.error());
        }
        return;
    }

    // Forward: finish the swap, the key, the clean-up, in the install's order.
    if (newThere) {
        // A folder still there means the first rename has not happened either. If it is gone, it
        // was moved aside already or never existed, and the second rename is enough.
        if (at->Query("") != EntryKind::Missing) {
            if (auto moved = at->Rename("", kOldSuffix, waiting); !moved) {
                log.Error("failed to finish an interrupted install: %v", moved.error());
                return;
            }
        }
        if (auto moved = at->Rename(kNewSuffix, "", waiting); !moved) {
            log.Error("failed to finish an interrupted install: %v", moved.error());
            return;
        }
        if (auto flushed = at->Flush(); !flushed) {
            log.Error("failed to finish an interrupted install: %v", flushed.error());
            return;
        }
    }
    // Written even if the interrupted run got this far, since writing the journal's values again
    // brings the key to the same state.
    if (auto written = WriteUninstallRegistry(journal->ProductKey, journal->Info); !written) {
        log.Error("failed to finish an interrupted install: failed to write uninstall registry: %v", written.error());
        return;
    }
    // Without the earlier tree there is no way back, so its deletion waits until the new tree and
    // the key are both in place.
    if (auto removed = at->RemoveTree(kOldSuffix); !removed) {
        log.Error("failed to finish an interrupted install: failed to delete the earlier install: %v",
                  removed.error());
        return;
    }
    if (auto removed = RemoveJournal(*at); !removed) {
        log.Error("failed to remove the install journal: %v", removed.error());
        return;
    }
    log.Info("finished an interrupted install into %s", folder);
}

// The info goes into the journal and names the folder; the key itself is not written by this step.
// RecoverInstall writes it out of the journal, so RegisterProduct has to be given the same values.
std::unique_ptr<WorkItem> SwapIntoPlace(std::string productKey, RegistryInfo info, Logger& log) {
    return std::make_unique<SwapItem>(std::move(productKey), std::move(info), log);
}

}  // namespace lumora
