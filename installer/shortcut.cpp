#include "installer/shortcut.h"

#include "base/winpath.h"
#include "platform/automation.h"
#include "platform/fs.h"
#include "platform/shell_folders.h"

namespace lumora {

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
    const std::string file = winpath::Join(*desktop, leaf);
    // The Desktop is the user's: never write through a link or a second
    // name of someone else's file put where the shortcut goes.
    auto folder = platform::Folder::OpenBase(*desktop);
    if (!folder) return;
    switch (folder->Query(leaf)) {
        case platform::EntryKind::Missing:
            break;
        case platform::EntryKind::File:
            if (!folder->ReadFile(leaf, /*singleLink=*/true)) return;
            break;
        default:
            return;
    }
    auto shortcut = shell->CallForObject("CreateShortcut", {file});
    if (!shortcut) return;
    // Failures from here on leave no shortcut file, and nothing to report.
    (void)shortcut->Put("TargetPath", target);
    (void)shortcut->Put("WorkingDirectory", winpath::Dir(target));
    (void)shortcut->Call("Save");
}

}  // namespace lumora
