#pragma once
// lumora-uninstaller.exe: removes the install it lies in.
//
//   lumora-uninstaller.exe            asks first, then says how it went
//   lumora-uninstaller.exe --quiet    no window; the outcome is the exit status
//
// Exit statuses (the Windows Installer's numbers where one fits, so that
// deployment tools read them as they read any uninstaller's):
//   0     done: everything the install made is gone
//   3010  done, but a restart finishes the removal (files in use)
//   1605  not installed: no install of Lumora belongs to this folder; nothing changed
//   1602  cancelled by the user; nothing changed
//   170   the running product could not be stopped; nothing removed
//   1603  some files could not be removed; Lumora stays registered, so the
//         uninstall can be run again
//
// The work is done by a copy of the program in a private folder of the
// temporary folder, so that the install folder can go with the program's
// own file in it; the program the Uninstall key started waits for the copy
// and ends with its outcome. The copy's own options (not for users) are in
// uninstaller.cpp.

#include <string>
#include <string_view>
#include <vector>

#include "installer/uninstall.h"

namespace lumora::uninstaller {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRestartNeeded = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
inline constexpr int kExitNotInstalled = 1605;   // ERROR_UNKNOWN_PRODUCT
inline constexpr int kExitCancelled = 1602;      // ERROR_INSTALL_USEREXIT
inline constexpr int kExitNotStopped = 170;      // ERROR_BUSY
inline constexpr int kExitFilesRemain = 1603;    // ERROR_INSTALL_FAILURE

int ExitStatus(UninstallOutcome outcome);

// The program, with its arguments (without the program's name) as UTF-8.
int Run(const std::vector<std::string>& args);

}  // namespace lumora::uninstaller
