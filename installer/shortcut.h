#pragma once
// The desktop shortcut to the product's main program.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/automation.h"

namespace lumora {

// The current user's Desktop folder.
Result<std::string> GetDesktopPath();

// Makes (or replaces) the shortcut "<name>.lnk" on the current user's
// Desktop, pointing at `target` and starting in the folder that holds it.
// Reports nothing: without a shortcut the install goes on all the same. The
// folder that holds `target` must exist: the shortcut is saved there first.
// Nothing is written when a link, or a file with more than one name (a hard
// link), is where the shortcut goes. An earlier shortcut is replaced whole
// (platform::Folder::ReplaceFile): a power cut leaves the one or the other.
void CreateDesktopShortcut(std::string_view name, std::string_view target);

// The shell made ready for CreateDesktopShortcut on a worker thread while
// the install writes its files (platform::ShellWarmUp), so that the
// shortcut step only writes the link: held from the start of an install
// that makes a shortcut until the shortcut is made.
using ShortcutWarmUp = platform::ShellWarmUp;

}  // namespace lumora
