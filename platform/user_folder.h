#pragma once
// Folders an unprivileged user owns, reached by an elevated program: the
// local application-data folder's own folders, the web view's profile.
// Everything below the base folder is the user's to arrange, so every
// element below it is opened without following a link (platform/fs.h): a
// link, junction or other reparse point there fails the call, with
// ErrorCondition::Link. The base folder's own place is the system's to say
// and is not judged.

#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace lumora::platform {

// The folder `relative` ("\" or "/" between elements) below `base`, each
// element made with `mode` (where the system has permission bits) when
// missing and `create` is set (the base too, by name). An empty base is the
// working folder.
Result<Folder> OpenUserFolder(std::string_view base, std::string_view relative, bool create, unsigned mode = 0755);

// For a folder handed by name to another component that writes into it (a
// web view's profile): the folder made as OpenUserFolder makes it, and
// holding no link at any depth. Its engine name, or why it may not be used.
Result<std::string> PrepareUserFolder(std::string_view base, std::string_view relative);

}  // namespace lumora::platform
