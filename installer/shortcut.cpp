#include "installer/shortcut.h"

#include <optional>
#include <string>

#include "base/winpath.h"
#include "platform/automation.h"
#include "platform/fs.h"
#include "platform/shell_folders.h"

namespace lumora {

namespace {

// Where the shell writes the shortcut before it goes to the Desktop: a
// folder beside the program, made anew for each shortcut.
constexpr std::string_view kStagingFolder = ".lumora-shortcut";
// What the shortcut's name gets on the Desktop while it is written.
constexpr std::string_view kTempTail = ".lumora-new";

}  // namespace

Result<std::string> GetDesktopPath() { return platform::DesktopFolder(); }

void CreateDesktopShortcut(std::string_view name, std::string_view target) {
    // Declared first, so that the objects below are released before COM is
    // left.
    platform::ComApartment com;
    auto shell = platform::AutomationObject::Create("WScript.Shell");
    if (!shell) return;
    // Without a Desktop there is nowhere to put the shortcut.
    auto desktop = GetDesktopPath();
    if (!desktop) return;
    const std::string leaf = std::string(name) + ".lnk";
    auto folder = platform::Folder::OpenBase(*desktop);
    if (!folder) return;
    // The Desktop is the user's, and the shell writes the shortcut by name,
    // through whatever link is put there. So it writes into a folder of the
    // install's own beside the program, where nobody else may put anything,
    // and the bytes go to the Desktop through the folder's handle, never
    // through a link or into a file with a second name (a hard link to
    // someone else's file).
    auto programs = platform::Folder::OpenRoot(winpath::Dir(target));
    if (!programs) return;
    if (programs->Query(kStagingFolder) == platform::EntryKind::Folder)
        (void)platform::RemoveAll(programs->ChildName(kStagingFolder));  // left by a kill
    auto made = programs->MakeFolder(kStagingFolder, 0755, platform::Rights::Program);
    if (!made || !*made) return;
    // Within this scope the staging folder is held open; it is deleted
    // after.
    const auto save = [&]() -> std::optional<std::string> {
        auto staging = programs->Open(kStagingFolder);
        if (!staging) return std::nullopt;
        std::optional<std::string> bytes;
        if (auto shortcut = shell->CallForObject("CreateShortcut", {staging->ChildName(leaf)})) {
            (void)shortcut->Put("TargetPath", target);
            (void)shortcut->Put("WorkingDirectory", winpath::Dir(target));
            if (shortcut->Call("Save")) {
                if (auto saved = staging->ReadFile(leaf, /*singleLink=*/true)) bytes = std::move(*saved);
            }
        }
        if (staging->Query(leaf) == platform::EntryKind::File) (void)staging->RemoveFile(leaf);
        return bytes;
    };
    const std::optional<std::string> bytes = save();
    (void)programs->RemoveEmptyFolder(kStagingFolder);
    // Failures leave no shortcut file, and nothing to report.
    if (!bytes) return;
    // An earlier shortcut is replaced only when it is a plain file of one
    // name, and whole: written beside it, flushed and renamed over it, so
    // that a power cut leaves the earlier shortcut or the new one, never an
    // empty file.
    switch (folder->Query(leaf)) {
        case platform::EntryKind::Missing:
            break;
        case platform::EntryKind::File:
            // Checked as an append checks it (one name, a plain file), and
            // closed again untouched.
            if (!folder->OpenToAppend(leaf, 0644)) return;
            break;
        default:
            return;
    }
    (void)folder->ReplaceFile(leaf, leaf + std::string(kTempTail), *bytes, platform::Rights::Inherited, 0644);
}

}  // namespace lumora
