/*
 * Decides whether a folder may be installed into, before and during the install. The tests go from
 * cheap to costly: the path's form and length from its text alone, then the kind of volume, then
 * who may change the folder and each folder above it. Each test stops at its first refusal, which
 * carries the condition that KindOf later sorts into a failure kind. The two work items at the end
 * wrap these tests as steps of a larger run; they change nothing on the disk.
 */
#include "installer/install_path.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/install_record.h"
#include "installer/journal.h"
#include "platform/fs.h"
#include "platform/rights.h"
#include "platform/volume.h"

namespace lumora {

namespace {

// UTF-16 units of UTF-8 text: one per character, two beyond the BMP.
size_t Utf16Length(std::string_view text) {
    // The path limit is compared in UTF-16 units, so bytes would overcount: "é" (C3 A9) counts 1,
    // its second byte being a continuation, and an emoji led by F0 counts 2, both on its first
    // byte.
    size_t n = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u & 0xC0) != 0x80) ++n;  // not a continuation byte
        if (u >= 0xF0) ++n;           // a four-byte sequence: a surrogate pair
    }
    return n;
}

// The first element of `rest` ("\" between elements) that Windows cannot
// hold, with the reason; nothing when all can.
std::optional<std::string> BadElement(std::string_view rest) {
    size_t i = 0;
    // The bound is inclusive so that a trailing "\" yields a last, empty element: "a\" is tested
    // as "a" and then "". The last element sets i to size + 1, which ends the loop.
    while (i <= rest.size()) {
        size_t end = rest.find('\\', i);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view element = rest.substr(i, end - i);
        if (const char* problem = winpath::ElementProblem(element))
            return Sprintf("its element \"%s\" is not a name Windows can hold (%s)", EscapeControls(element), problem);
        i = end + 1;
    }
    return std::nullopt;
}

// A refusal of the install folder for a reason of the folder `subject`.
std::unexpected<Error> Refuse(std::string_view folder, std::string_view why, ErrorCondition condition,
                              std::string_view subject) {
    return Fail(Sprintf("refused install folder \"%s\": %s", EscapeControls(folder), why), condition,
                EscapeControls(subject));
}

// The order matters: the form is settled first, so the volume and the rights are only asked about
// a path that starts with a drive letter.
class CheckInstallFolderItem : public WorkItem {
public:
    CheckInstallFolderItem(std::string folder, std::vector<std::string> entries)
        : folder_(std::move(folder)), entries_(std::move(entries)) {}
    Result<void> Do() override {
        TRY(CheckInstallPath(folder_, entries_));
        TRY(CheckLocalVolume(folder_));
        return CheckFolderTrust(folder_);
    }
    // Do only reads, so there is nothing to undo.
    void Rollback() override {}

private:
    std::string folder_;
    std::vector<std::string> entries_;
};

// Tests the folder again at a later step, when the first answer may no longer hold. A folder the
// install made must pass the stricter CheckOwnFolder.
class CheckFolderStandsItem : public WorkItem {
public:
    CheckFolderStandsItem(std::string folder, bool made) : folder_(std::move(folder)), made_(made) {}
    Result<void> Do() override { return made_ ? CheckOwnFolder(folder_) : CheckFolderTrust(folder_); }
    void Rollback() override {}

private:
    std::string folder_;
    bool made_;
};

}  // namespace

// Works on text alone and never touches the disk, so the folder need not exist. `entries` are the
// names to be unpacked, needed for the length test.
Result<void> CheckInstallPath(std::string_view folder, std::span<const std::string> entries) {
    // Unless told otherwise a refusal counts as an invalid name, which KindOf reports as
    // FolderUnusable; a network name passes NotLocal instead.
    const auto refuse = [&](const std::string& why, ErrorCondition condition = ErrorCondition::InvalidName) {
        return Refuse(folder, why, condition, folder);
    };
    // Two separators open a network name (\\server\share, \\localhost\C$,
    // \\?\UNC\...) or a device path (\\?\C:\...). The system may report a
    // share's root as a fixed drive, so the form alone refuses it.
    if (folder.size() >= 2 && winpath::IsSeparator(folder[0]) && winpath::IsSeparator(folder[1])) {
        const bool device = folder.size() >= 4 && (folder[2] == '?' || folder[2] == '.') && winpath::IsSeparator(folder[3]);
        const std::string_view after = device ? folder.substr(4) : std::string_view();
        // Setting bit 0x20 lowers an ASCII letter, so "unc" matches in any case. For
        // \\?\UNC\srv\x, `after` is UNC\srv\x and the path is a share; for \\?\C:\App it is
        // C:\App, a device path.
        const bool share = !device || (after.size() >= 4 && (after[0] | 0x20) == 'u' && (after[1] | 0x20) == 'n' &&
                                       (after[2] | 0x20) == 'c' && winpath::IsSeparator(after[3]));
        if (!share) return refuse("it is a device path (\\\\?\\ or \\\\.\\); name the folder by its drive letter");
        return refuse("it is a network name (\\\\server\\share); only folders on this computer's own drives can be used",
                      ErrorCondition::NotLocal);
    }
    // The third character must be a backslash: "C:App", relative to the drive's current folder,
    // and "C:/App" are both refused.
    const bool drive = folder.size() >= 3 && ((folder[0] | 0x20) >= 'a' && (folder[0] | 0x20) <= 'z') &&
                       folder[1] == ':' && folder[2] == '\\';
    if (!drive) return refuse("it is not absolute (a drive letter, a colon and a backslash)");
    const std::string_view rest = folder.substr(3);
    if (rest.empty()) return refuse("it is the root of a drive");
    if (auto bad = BadElement(rest)) return refuse(*bad);

    // The longest name the install uses: a file of the payload under its
    // staging name in the new tree beside the folder (the earlier tree set
    // aside beside it is named as long), the install record among them;
    // or the journal's temporary file beside the folder.
    size_t deepest = Utf16Length(kStagingPrefix) + Utf16Length(kInstallRecordName);
    for (const std::string& entry : entries) {
        // A folder entry is never staged, so it is counted without the prefix.
        const bool isFolder = !entry.empty() && (entry.back() == '/' || entry.back() == '\\');
        const size_t staged = Utf16Length(winpath::Clean(entry)) + (isFolder ? 0 : Utf16Length(kStagingPrefix));
        deepest = std::max(deepest, staged);
    }
    // The 1 is the separator between the new tree and the entry. With a tree name of 40 units and
    // a deepest entry of 60, the length is 101; a length equal to the limit still passes.
    const size_t length = std::max(Utf16Length(NewTreeName(folder)) + 1 + deepest,
                                   Utf16Length(JournalName(folder)) + Utf16Length(kJournalTempTail));
    if (length > kPathLimit)
        return refuse(Sprintf("the longest path the install uses there would have %d characters, more than %d",
                              static_cast<int>(length), static_cast<int>(kPathLimit)));
    return {};
}

// Catches what the path's form cannot show, such as a network share mapped to a drive letter.
Result<void> CheckLocalVolume(std::string_view folder) {
    switch (platform::QueryVolume(folder)) {
        case platform::VolumeKind::Network:
            return Refuse(folder, "it is on a network drive; only folders on this computer's own drives can be used",
                          ErrorCondition::NotLocal, folder);
        case platform::VolumeKind::WithoutRights:
            return Refuse(folder, "its drive keeps no access rights (FAT or exFAT), so anyone could change the program",
                          ErrorCondition::NotLocal, folder);
        default:
            return {};
    }
}

// Climbs from the folder to the root of its drive, for C:\Apps\Tool testing that, then C:\Apps,
// then C:\. One weak folder anywhere on the way is enough to refuse, since whoever can swap a
// parent controls all below it.
Result<void> CheckFolderTrust(std::string_view folder) {
    const std::string clean = winpath::Clean(folder);
    for (std::string at = clean;;) {
        switch (platform::QueryEntry(at)) {
            // A folder not made yet has no rights to read; the climb goes on to the parents that
            // do exist.
            case platform::EntryKind::Missing:
                break;
            case platform::EntryKind::Link:
                return Fail(Sprintf("failed to check install folder %s: %s is a link", EscapeControls(folder),
                                    EscapeControls(at)),
                            ErrorCondition::Link, EscapeControls(at));
            default: {
                // Rights that cannot be read refuse the folder rather than let it pass.
                const auto may = platform::ReadOthersMay(at);
                if (!may)
                    return Refuse(folder, Sprintf("who may change %s cannot be told", EscapeControls(at)),
                                  ErrorCondition::Untrusted, at);
                // The folder itself is held to a different question than those above it: there the
                // concern is its contents, above it only whether the next folder down can be
                // replaced.
                if (at == clean && platform::OthersMayChangeFolder(*may))
                    return Refuse(folder, "accounts other than administrators may change it", ErrorCondition::Untrusted,
                                  at);
                if (at != clean && platform::OthersMayReplaceBelow(*may))
                    return Refuse(folder,
                                  Sprintf("accounts other than administrators may move, delete or re-permission what "
                                          "%s holds, and so put their own folder in its place",
                                          EscapeControls(at)),
                                  ErrorCondition::Untrusted, at);
            }
        }
        const std::string up = winpath::Dir(at);
        // Dir returns the root unchanged, which ends the climb; this is the only way to succeed.
        if (up == at) return {};
        at = up;
    }
}

// The parents are tested first, because the folder's own owner and rights mean little if it can be
// exchanged from above.
Result<void> CheckOwnFolder(std::string_view folder) {
    TRY(CheckFolderTrust(folder));
    if (!platform::IsOwnFolder(folder))
        return Refuse(folder, "it is not a folder of the install's own making: its owner or rights have changed",
                      ErrorCondition::Untrusted, folder);
    return {};
}

// Nothing is tested here; the checks run, and can fail, only in the item's Do.
std::unique_ptr<WorkItem> CheckInstallFolder(std::string installFolder, std::vector<std::string> entries) {
    return std::make_unique<CheckInstallFolderItem>(std::move(installFolder), std::move(entries));
}

std::unique_ptr<WorkItem> CheckFolderStands(std::string folder, bool made) {
    return std::make_unique<CheckFolderStandsItem>(std::move(folder), made);
}

}  // namespace lumora
