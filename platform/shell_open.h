#pragma once
// Starting a program, or opening a document with the program the user chose
// for it, as the desktop's user: without the elevation of this process, and
// under the account of whoever is logged on (under over-the-shoulder
// elevation the installer runs as another account).

#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// Hands `file` to the desktop shell's own process, which starts it (or
// opens it) in `workingFolder` with its own token: on Windows Explorer's
// IShellDispatch2::ShellExecute, reached through the desktop's shell view.
// Fails when there is no desktop shell to ask (none runs, or it answers no),
// and on the host, which has no elevation to shed. Returns once the shell
// has taken the request, not waiting for the program.
Result<void> OpenUnelevated(std::string_view file, std::string_view workingFolder);

}  // namespace lumora::platform
