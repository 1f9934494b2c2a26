#pragma once
// The one way to the installer's per-user files: the folder "Lumora" in the
// user's local application-data folder ("%LOCALAPPDATA%", the working folder
// when that is unset or empty), its settings file and its "logs" folder.
// The installer and the uninstaller run elevated while the user owns these
// folders, so each is reached through the no-follow operations of
// platform/fs.h: nothing below the application-data folder may be a link,
// and files are written only when they are regular files with one name
// (Folder::WriteFile, Folder::AppendFile). Failures carry
// ErrorCondition::Link where a link is the reason.

#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace lumora::userfiles {

// Engine names, for messages and for the files' names: "<base>\Lumora" and
// "<base>\Lumora\logs".
std::string FolderName();
std::string LogsName();

// The per-user folder and its logs folder, made (0755 where the system has
// permission bits) when missing and `create` is set.
Result<platform::Folder> OpenFolder(bool create);
Result<platform::Folder> OpenLogs(bool create);

}  // namespace lumora::userfiles
