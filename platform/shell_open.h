#pragma once
// Starting a program, or opening a document with the program the user chose
// for it, as the desktop's user: without the elevation of this process, and
// under the account of whoever is logged on (under over-the-shoulder
// elevation the installer runs as another account).

#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// Hands `file` (a program, a document or a web address) to the desktop
// shell's own process, which starts it (or opens it) in `workingFolder`
// (none when empty) with its own token: on Windows Explorer's
// IShellDispatch2::ShellExecute, reached through the desktop's shell view.
// Fails when there is no desktop shell to ask (none runs, or it answers no);
// nothing is then started, since this process's rights must never pass to
// what the user runs. The host's stand-in (shell_open_posix.cpp) lives in
// the sandbox: a program is started as the user who elevated this process
// (sudo's or pkexec's), else as this process's user; documents and
// addresses are noted in the sandbox. Returns once the shell has taken the request, not waiting
// for the program.
Result<void> OpenUnelevated(std::string_view file, std::string_view workingFolder);

}  // namespace lumora::platform
