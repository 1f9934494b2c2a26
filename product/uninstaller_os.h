#pragma once
// What the uninstaller needs from the system beyond the engine's platform
// layer: its own file, native dialogs, a private copy of itself that runs
// on its own and reports back, and deletion at the next restart. One
// implementation per OS: uninstaller_windows.cpp, uninstaller_posix.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumora::uninstaller {

// This program's own file, as the engine names files.
Result<std::string> OwnProgram();

// This process's ID.
uint32_t CurrentProcessId();

// A question with the answers yes and no; true for yes. Without a screen to
// ask on, the answer is no.
bool AskYesNo(std::string_view title, std::string_view text);

// A message with one button to close it. Without a screen, it goes to the
// standard error.
void ShowMessage(std::string_view title, std::string_view text, bool warning);

// Makes a new folder in the user's temporary folder that no unprivileged
// program may change (on Windows only administrators and the system may
// write to it; on the host only this user), puts a copy of `program` into
// it under `copyName`, and returns the copy's name. A program started from
// there loads nothing that anyone else put beside it.
//
// The user owns the temporary folder and could rename the new folder away
// and put one of their own in its place. So, on Windows, the folder and the
// copy stay open, without sharing for deletion or writing, for as long as
// the PrivateCopy lives: neither they nor the folders above them can be
// renamed, and the copy cannot be changed, until the copy has been started
// from its name.
struct PrivateCopy {
    std::string program;
    std::shared_ptr<void> hold;  // keeps folder and file as they are
};
Result<PrivateCopy> MakePrivateCopy(std::string_view program, std::string_view copyName);

// Makes `folder` the current folder, so that this process holds no folder
// that the uninstall removes.
void EnterFolder(std::string_view folder);

// The running copy, as the original sees it: the receiving end of the
// channel through which the copy sends its outcome.
struct Copy {
    std::intptr_t channel = -1;
};

// The Windows command line for a program and its arguments, each argument
// in double quotes with backslashes doubled before a quote, so that the C
// runtime (and platform::StartDetached on the host) gives it back as it is.
std::string CommandLine(std::string_view program, const std::vector<std::string>& args);

// Starts `program` with `args` in `folder`, on its own: the null device as
// its standard input and output, nothing else of this process but the
// channel's sending end, whose name is appended to the arguments as
// "--outcome <name>".
Result<Copy> StartCopy(std::string_view program, const std::vector<std::string>& args, std::string_view folder);

// Waits until the copy has sent its outcome and returns it; when the copy
// ended without sending one, an error saying what the channel gave (the
// system's error, or the text that is no outcome). Closes the channel.
Result<int> WaitForOutcome(Copy& copy);

// The copy's side: sends the outcome through the channel named by
// "--outcome" and closes it; fails with the system's error.
Result<void> SendOutcome(std::string_view channel, int outcome);

// Has the system delete a file, or a folder once it is empty, at the next
// restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT). The host has no
// such facility and fails.
Result<void> DeleteAtRestart(std::string_view name);

// Deletes the private folder of a copy with what it holds, the running copy
// itself included: at once on the host, at the next restart on Windows,
// where a running program's file cannot be deleted.
void RemovePrivateFolder(std::string_view folder);

}  // namespace lumora::uninstaller
