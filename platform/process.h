#pragma once
// Processes of the machine: the list, image names, asking a process to
// close, termination and waiting, and starting a program that runs on by
// itself. (Documents and addresses are opened as the desktop's user:
// platform/shell_open.h.)
//
// On Windows these are the system's processes. On the host build they are
// Linux processes, read from /proc; program and folder names are the
// engine's Windows-style names, mapped through NativePath (platform/env.h).
// Errors carry the system's message text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumora::platform {

using ProcessId = uint32_t;

// The IDs of every process on the machine, in ascending order. Processes
// that end while the list is taken are left out.
Result<std::vector<ProcessId>> ListProcesses();

// The ID of the calling process.
ProcessId CurrentProcessId();

// The file name of a process's executable (the last element of its image
// path). On Windows, ID 0 is "System Idle Process" and ID 4 "System".
// Nothing when the image path cannot be read: the process is gone, is not
// open to a limited query, or has already ended (a zombie on Linux).
std::optional<std::string> ProcessImageName(ProcessId pid);

// The full path of a process's executable as an engine name ("C:\Program
// Files\Lumora\Lumora.exe"), for telling where a program was started from.
// Nothing when it cannot be read, as for ProcessImageName, and for the
// system's own IDs 0 and 4, which have no file.
std::optional<std::string> ProcessImagePath(ProcessId pid);

// How a process answered when asked to close (Process::AskToClose).
enum class CloseAnswer {
    Closing,    // every window it was asked through agreed, and it was told to close
    Declined,   // a window said no: its program stays open (its user cancelled)
    Signalled,  // asked by a signal, which has no answer (the host)
    NoWindow,   // it shows no window to ask
    NoAnswer,   // a window did not answer in time, or hangs
};

// An open process: one handle, through which it is named, asked to close,
// ended and waited for. The handle keeps naming the same process even when
// its ID is reused by another, so nothing is ever looked up by ID again.
class Process {
public:
    // Opens the process for all of the below. Where the system grants the
    // name and the wait but not the end (another account's process, a
    // protected one), it still opens and Terminate fails.
    static Result<Process> Open(ProcessId pid);

    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    ProcessId Id() const { return pid_; }

    // The full path of its executable as an engine name, read through the
    // handle; nothing once it has ended or when it cannot be read.
    std::optional<std::string> ImagePath() const;

    // Asks it to close the way the system asks programs when it shuts down
    // to replace their files. On Windows each of its visible top-level
    // windows is sent WM_QUERYENDSESSION with ENDSESSION_CLOSEAPP, each
    // answer waited for up to `answerWait` (a hung window at once gives
    // up); when all agree, WM_ENDSESSION and then WM_CLOSE follow; when one
    // declines, WM_ENDSESSION tells them all that nothing ends. On the host
    // the process is sent SIGTERM. Does not wait for it to end.
    Result<CloseAnswer> AskToClose(std::chrono::milliseconds answerWait);

    // Ends the process with the given exit code (on Linux: SIGKILL, whose
    // status the code cannot change). Does not wait.
    Result<void> Terminate(uint32_t exitCode);

    // Waits until the process has ended or the time is up: true when it
    // ended, false when it still runs.
    Result<bool> WaitForExit(std::chrono::milliseconds timeout);

    struct Impl;  // the OS's handle

private:
    Process(ProcessId pid, std::unique_ptr<Impl> impl);
    ProcessId pid_ = 0;
    std::unique_ptr<Impl> impl_;
};

// Starts a program and returns without waiting for it: `program` is the
// file to run, `commandLine` the whole command line as Windows passes it
// (the host splits it into arguments by the same rules), `workingFolder`
// the new process's current folder. It gets this process's environment and
// the null device as standard input, output and error, and runs on after
// this process ends (on Linux in a session of its own).
//
// `passedHandle`, when not -1, is one more handle of this process that the
// new process gets (the end of a pipe it reports through): under the same
// value on Windows, as descriptor 3 on the host. Nothing else is passed on.
Result<ProcessId> StartDetached(std::string_view program, std::string_view commandLine,
                                std::string_view workingFolder, std::intptr_t passedHandle = -1);

}  // namespace lumora::platform
