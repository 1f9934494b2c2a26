#pragma once
// Processes of the machine: the list, image names, termination and waiting,
// starting a program that runs on by itself, and opening a document with the
// program the system associates with its type.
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

// An open process, held for termination and for waiting until it ends; the
// handle keeps naming the same process even when its ID is reused.
class Process {
public:
    static Result<Process> Open(ProcessId pid);

    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    ProcessId Id() const { return pid_; }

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
