/*
 * Carries out install steps on the machine and notes the finishing touches in the record. An item
 * that can be undone stores in Do what its Rollback will need: a snapshot, the earlier bytes, the
 * folders made, flags for how far it got. Rollback after a Do that stopped halfway can then undo
 * just the part that was reached. UnpackPayload also answers, after Do, which files and folders it
 * made. The functions at the end are no steps: they look up the shortcut and the auto-start value,
 * and UpdateRecord writes such findings into the record.
 */
#include "installer/install_steps.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/casefold.h"
#include "base/format.h"
#include "base/winpath.h"
#include "installer/journal.h"
#include "installer/logger.h"
#include "installer/rollback.h"
#include "installer/running.h"
#include "installer/shortcut.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace lumora {

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Looks without changing anything, so there is nothing to roll back. The answer holds for the
// moment of Do, so the step has to come before those that write.
class RefuseLinksItem : public WorkItem {
public:
    explicit RefuseLinksItem(std::string folder) : folder_(std::move(folder)) {}
    Result<void> Do() override {
        // The system would read such a name only up to the zero.
        if (folder_.find('\0') != std::string::npos)
            return Fail("failed to check install folder: its name holds a zero character", ErrorCondition::InvalidName);
        auto found = platform::FindLinkAtOrBelow(folder_);
        // A failed result means the search itself broke down, which stops the install as well; a
        // value inside a good result is the path of a link.
        if (!found) return std::unexpected(Errorf("failed to check install folder %s: %w", folder_, found.error()));
        if (*found)
            return Fail(Sprintf("failed to check install folder %s: %s is a link", folder_, **found), ErrorCondition::Link,
                        **found);
        return {};
    }
    void Rollback() override {}

private:
    std::string folder_;
};

// Lines from StopProgram go to the log as an argument to "%s", not as the format, so a percent
// sign in one is printed as it is. The logger is held by reference and has to outlive the item.
class StopProductItem : public WorkItem {
public:
    StopProductItem(std::string program, Logger& log, WaitReport wait)
        : program_(std::move(program)), log_(log), wait_(std::move(wait)) {}
    Result<void> Do() override {
        auto stopped = StopProgram(program_, [this](const std::string& line) { log_.Info("%s", line); }, wait_);
        if (!stopped) return std::unexpected(Errorf("failed to kill running process: %w", stopped.error()));
        return {};
    }
    // An ended process cannot be started again; nothing of it is undone.
    void Rollback() override {}
    FailureKind Kind() const override { return FailureKind::ProductRunning; }

private:
    std::string program_;
    Logger& log_;
    WaitReport wait_;
};

// Not every leftover is removed: PutBackLeftovers gives a moved-aside file its own name back when
// nothing stands there.
class RemoveLeftoversItem : public WorkItem {
public:
    RemoveLeftoversItem(std::string folder, Logger& log) : folder_(std::move(folder)), log_(log) {}
    // Best effort: a leftover that stays only gets in the way of the file it
    // stands for, whose unpacking then fails and is undone.
    Result<void> Do() override {
        PutBackLeftovers(folder_, log_);
        return {};
    }
    // What an interrupted install left is nobody's to put back.
    void Rollback() override {}

private:
    std::string folder_;
    Logger& log_;
};

class RegisterProductItem : public WorkItem {
public:
    RegisterProductItem(std::string key, RegistryInfo info, Logger& log)
        : key_(std::move(key)), info_(std::move(info)), log_(log) {}
    Result<void> Do() override {
        // Taken before the first write, so that a write failing partway can still be undone;
        // without a snapshot Rollback does nothing.
        snapshot_ = SnapshotUninstallRegistry(key_);
        if (auto written = WriteUninstallRegistry(key_, info_); !written)
            return std::unexpected(Errorf("failed to write uninstall registry: %w", written.error()));
        return {};
    }
    void Rollback() override {
        if (!snapshot_) return;
        if (auto restored = RestoreUninstallRegistry(key_, *snapshot_); !restored)
            log_.Error("failed to put back the uninstall registry: %v", restored.error());
        snapshot_.reset();
    }

private:
    std::string key_;
    RegistryInfo info_;
    std::optional<UninstallRegistrySnapshot> snapshot_;
    Logger& log_;
};

// Whether `relative` ("/" between elements) is, below `root`, of the kind
// asked for, reached without passing a link.
bool IsThere(const platform::Folder& root, const std::string& relative, platform::EntryKind kind) {
    // The path is split at its last slash: for "docs/en/readme.txt" the folder "docs/en" is opened
    // and asked for "readme.txt". A folder that cannot be opened counts as the entry not being
    // there.
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return root.Query(relative) == kind;
    auto folder = root.Open(relative.substr(0, slash));
    return folder && folder->Query(relative.substr(slash + 1)) == kind;
}

// Merges the earlier record into the new one, then writes it. What Rollback needs is gathered
// before the write: the earlier file's bytes and the folders made for it.
class WriteRecordItem : public WorkItem {
public:
    WriteRecordItem(std::string folder, InstallRecord record, Logger& log)
        : folder_(std::move(folder)), record_(std::move(record)), log_(log) {}
    Result<void> Do() override {
        // A payload with no entries made no folder: the record makes it.
        auto made = MakeMissingFolders(folder_, made_);
        // A folder made here means the install folder was missing too, since it is the innermost.
        // Parents made above it are left to Rollback alone: the record's relative paths cannot
        // name them.
        if (!made_.empty()) record_.Folders.insert(record_.Folders.begin(), ".");
        if (!made) return std::unexpected(Errorf("failed to write install record: %w", made.error()));
        auto root = platform::Folder::OpenRoot(folder_);
        if (!root) return std::unexpected(Errorf("failed to write install record: %w", root.error()));
        if (root->Query(kInstallRecordName) == platform::EntryKind::File) {
            auto earlier = root->ReadFile(kInstallRecordName);
            // An earlier record that cannot be read stops the step before it is overwritten, since
            // its bytes could not be put back.
            if (!earlier) return std::unexpected(Errorf("failed to write install record: %w", earlier.error()));
            earlier_ = std::move(*earlier);
            // Bytes that do not parse lend nothing to the new record but are still kept for
            // Rollback.
            if (auto parsed = ParseInstallRecord(*earlier_)) Inherit(*root, *parsed);
        }
        // Set before the write, so that Rollback also looks after a write that failed. If Do
        // stopped earlier, Rollback leaves the record alone.
        attempted_ = true;
        if (auto written = WriteInstallRecord(*root, record_); !written)
            return std::unexpected(Errorf("failed to write install record: %w", written.error()));
        return {};
    }
    void Rollback() override {
        if (attempted_) {
            attempted_ = false;
            auto root = platform::Folder::OpenRoot(folder_);
            Result<void> undone = root ? Result<void>() : Result<void>(std::unexpected(root.error()));
            // Earlier bytes are written back; with none, a record now there is this run's and is
            // removed; with neither, there is nothing to do.
            if (root && earlier_)
                undone = WriteInstallRecordText(*root, *earlier_);
            else if (root && root->Query(kInstallRecordName) == platform::EntryKind::File)
                undone = root->RemoveFile(kInstallRecordName);
            if (!undone) log_.Error("failed to put back the install record: %v", undone.error());
        }
        std::vector<Error> left;
        // Comes after the record, which lies in the innermost of these folders.
        RemoveMadeFolders(made_, left);
        for (const Error& error : left) log_.Error("failed to remove a folder the install made: %v", error);
    }

private:
    // Takes over from the earlier record what is still there and not named
    // anew.
    void Inherit(const platform::Folder& root, const InstallRecord& earlier) {
        // Letter case is ignored, since Windows by default takes both spellings for one file. If
        // the earlier record has "bin/App.exe" and "bin/old.dll" and the new one "bin/app.exe",
        // just "bin/old.dll" is taken over, provided it is still there.
        std::vector<InstalledFile> files;
        for (const InstalledFile& file : earlier.Files) {
            const bool named = std::any_of(record_.Files.begin(), record_.Files.end(),
                                           [&](const InstalledFile& f) { return EqualFold(f.Path, file.Path); });
            if (!named && IsThere(root, file.Path, platform::EntryKind::File)) files.push_back(file);
        }
        record_.Files.insert(record_.Files.end(), files.begin(), files.end());
        // From ".", "bin" in the earlier record and "bin/plugins" in the new one comes ".", "bin",
        // "bin/plugins".
        std::vector<std::string> folders;
        for (const std::string& folder : earlier.Folders) {
            const bool named = std::any_of(record_.Folders.begin(), record_.Folders.end(),
                                           [&](const std::string& f) { return EqualFold(f, folder); });
            // Keeping "." keeps the knowledge that the product made the install folder, which an
            // install in place would lose, having found the folder there.
            if (!named && (folder == "." || IsThere(root, folder, platform::EntryKind::Folder)))
                folders.push_back(folder);
        }
        // The earlier folders first: the new ones were made inside them.
        record_.Folders.insert(record_.Folders.begin(), folders.begin(), folders.end());
    }

    std::string folder_;
    InstallRecord record_;
    std::optional<std::string> earlier_;  // the earlier record's bytes
    std::vector<std::string> made_;       // the install folder and parents made here, outermost first
    bool attempted_ = false;
    Logger& log_;
};

}  // namespace

std::unique_ptr<WorkItem> RefuseLinks(std::string installFolder) {
    return std::make_unique<RefuseLinksItem>(std::move(installFolder));
}

std::unique_ptr<WorkItem> StopProduct(std::string programName, Logger& log, WaitReport wait) {
    return std::make_unique<StopProductItem>(std::move(programName), log, std::move(wait));
}

std::unique_ptr<WorkItem> RemoveLeftovers(std::string installFolder, Logger& log) {
    return std::make_unique<RemoveLeftoversItem>(std::move(installFolder), log);
}

std::unique_ptr<WorkItem> RegisterProduct(std::string productKey, RegistryInfo info, Logger& log) {
    return std::make_unique<RegisterProductItem>(std::move(productKey), std::move(info), log);
}

std::unique_ptr<WorkItem> WriteRecord(std::string installFolder, InstallRecord record, Logger& log) {
    return std::make_unique<WriteRecordItem>(std::move(installFolder), std::move(record), log);
}

UnpackPayload::UnpackPayload(std::span<const std::byte> payload, std::string installFolder, Logger& log)
    : unpacking_(payload, std::move(installFolder)), log_(log) {
    // The callback holds this, so the object has to stay where it was built.
    unpacking_.OnWait([this](const Error& held) { log_.Info("%s", WaitingText(held)); });
}

UnpackPayload::UnpackPayload(std::span<const std::byte> payload, std::string installFolder, Logger& log, Beside)
    : UnpackPayload(payload, NewTreeName(installFolder), log) {
    // A non-empty tree_ is what marks the beside mode in the methods below. For "C:\Apps\Lumora"
    // it is "C:\Apps\Lumora.lumora-new", the same folder unpacking_ was given.
    tree_ = NewTreeName(installFolder);
}

Result<void> UnpackPayload::Do() {
    if (!tree_.empty()) {
        auto made = MakeMissingFolders(winpath::Dir(tree_), madeAbove_);
        if (!made) return std::unexpected(Errorf("failed to extract payload: %w", made.error()));
        auto parent = platform::Folder::OpenRoot(winpath::Dir(tree_));
        if (!parent) return std::unexpected(Errorf("failed to extract payload: %w", parent.error()));
        parent_ = std::move(*parent);
        // Made anew, with a program folder's rights: a folder someone else
        // put there, before or meanwhile, fails the install and is never
        // taken for the install's own.
        auto tree = parent_->MakeNewFolder(winpath::Base(tree_), platform::Rights::Program);
        if (!tree) return std::unexpected(Errorf("failed to extract payload: %w", tree.error()));
        // Set once the folder is this run's. Where MakeNewFolder failed on one already there, the
        // flag stays false and Rollback does not delete it.
        treeMade_ = true;
        unpacking_.IntoNewTree();
    }
    if (auto unpacked = unpacking_.Run(); !unpacked)
        return std::unexpected(Errorf("failed to extract payload: %w", unpacked.error()));
    // A new tree is renamed as a whole next: no handle may stay open in it.
    if (!tree_.empty()) {
        unpacking_.Commit();
        // Tells Rollback to leave the unpacking alone: it has been committed, and the tree is
        // removed whole instead.
        treeDone_ = true;
    }
    return {};
}

void UnpackPayload::Rollback() {
    // A whole new tree goes at once; the unpacking undoes only a run that
    // did not finish.
    std::vector<Error> left = treeDone_ ? std::vector<Error>() : unpacking_.Rollback();
    if (!tree_.empty()) {
        // Only a tree of this run's making, through the folder it was made in.
        if (treeMade_ && parent_) {
            // With the tree gone, errors from undoing single files in it no longer matter and are
            // dropped; if it stays, they are logged along with this one.
            if (auto removed = parent_->RemoveTree(winpath::Base(tree_)); !removed)
                left.push_back(removed.error());
            else
                left.clear();
        }
        treeMade_ = false;
        // Closed before the next call, since this folder may be one of those made above the tree
        // and about to be removed.
        parent_.reset();
        RemoveMadeFolders(madeAbove_, left);
    }
    for (const Error& error : left) log_.Error("failed to undo the extraction: %v", error);
}

void UnpackPayload::Commit() { unpacking_.Commit(); }

std::vector<std::string> UnpackPayload::CreatedFolders() const {
    std::vector<std::string> folders = unpacking_.CreatedFolders();
    // The new tree, made here, is the install folder once swapped in.
    if (treeMade_) folders.insert(folders.begin(), ".");
    return folders;
}

std::string ShortcutFile(std::string_view name) {
    auto desktop = GetDesktopPath();
    if (!desktop) return "";
    return winpath::Join(*desktop, std::string(name) + ".lnk");
}

std::string MadeShortcut(std::string_view name) {
    const std::string file = ShortcutFile(name);
    return !file.empty() && platform::QueryEntry(file) == platform::EntryKind::File ? file : "";
}

bool AutoStartNames(std::string_view name, std::string_view programPath) {
    auto run = platform::RegKey::Open(platform::RegRoot::CurrentUser, kRunKey, platform::kKeyQueryValue);
    if (!run) return false;
    auto value = run->QueryValue(name);
    // An exact match, letter case and quotes included: the quoted path alone passes, the same with
    // an argument after it does not.
    return value && value->type == platform::kRegSz &&
           platform::DecodeRegString(value->data) == "\"" + std::string(programPath) + "\"";
}

void UpdateRecord(const std::string& installFolder, const std::string& shortcut, bool autoStart, Logger& log) {
    auto root = platform::Folder::OpenRoot(installFolder);
    // record carries a failure of opening, reading or writing to the one log line at the end.
    // Where it holds a value, root does too.
    auto record = root ? ReadInstallRecord(*root) : Result<InstallRecord>(std::unexpected(root.error()));
    if (record) {
        record->Shortcut = shortcut;
        record->AutoStart = autoStart;
        if (auto written = WriteInstallRecord(*root, *record); !written) record = std::unexpected(written.error());
    }
    if (!record) log.Error("failed to update install record: %v", record.error());
}

}  // namespace lumora
