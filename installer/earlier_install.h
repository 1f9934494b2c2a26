#pragma once
// One install per product: an install into another folder than the one the
// Uninstall key named takes the earlier install's place, and the earlier
// one goes, so that no install is left that nothing can remove.

#include <string_view>

namespace lumora {

class Logger;

// After the install into `installFolder` stands (the key names it now):
// when `earlierFolder`, the folder the key named before, is another folder
// and holds a valid install record of the product, what that record names
// goes as the uninstaller removes it: the recorded files (never through a
// link), the record, the folders it made when they are empty, and the
// shortcut and auto-start value when they still start its main program. A
// user's files stay. Best effort: what stays is logged.
void RemoveEarlierInstall(std::string_view productKey, std::string_view earlierFolder, std::string_view installFolder,
                          Logger& log);

}  // namespace lumora
