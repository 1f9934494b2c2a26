#pragma once
// Starting the product: at logon through the per-user Run key, and once
// right after the install.

#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora {

// Makes Windows start `programPath` at the current user's logon: the value
// `name` of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
// is set to the path in double quotes, replacing an earlier value of that
// name. Reports nothing.
void EnableAutoStart(std::string_view name, std::string_view programPath);

// Starts `programFileName` from the install folder registered under
// `productKey`, in that folder, without waiting for it, as the desktop's
// user without elevation (platform::OpenUnelevated). Never with this
// process's rights: where the desktop shell cannot start it, it fails, and
// the installer's log says why.
Result<void> Launch(std::string_view productKey, std::string_view programFileName);

// The Windows command line that holds only a program's path: the path, in
// double quotes when it contains a blank or a tab. (A program name is read
// up to the closing quote with no escapes, and Windows paths hold no double
// quote.)
std::string ProgramCommandLine(std::string_view programPath);

}  // namespace lumora
