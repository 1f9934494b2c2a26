#pragma once
// The current user's shell folders.
//
// On Windows the Desktop is the known folder FOLDERID_Desktop
// ({B4BFCC3A-DB2C-424C-B029-7FE99A87C641}), asked of shell32 loaded on first
// use. On the host build it is "Desktop" in the sandbox user's profile
// folder (the "USERPROFILE" of platform/env.h, normally
// "C:\Users\user\Desktop"), created when missing as every Windows account
// has one.

#include <string>

#include "base/error.h"

namespace lumora::platform {

// The current user's Desktop folder, or an error carrying the system's
// failure code as text.
Result<std::string> DesktopFolder();

}  // namespace lumora::platform
