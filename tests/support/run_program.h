#pragma once
// Running whole programs from tests: to their end, with their exit status
// and output; and, for Windows tests under Wine, Linux commands.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::testing {

struct ProgramRun {
    // The exit status (on the host the low 8 bits, as Linux keeps them), or
    // -1 when the program could not be started or did not end in time.
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs `program` (a file system path, or on Windows a bare name looked up as
// the system does) with `args` and waits up to `timeout` for it to end. On
// the host a program file without execute bits is run all the same, as
// Windows runs any program file.
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::seconds timeout = std::chrono::seconds(120));

// The exit status a program's `code` reaches its caller as: the code itself
// on Windows, its low 8 bits on the host.
int ExitStatusOf(int code);

#ifdef _WIN32
// The Unix name of a file under Wine, or "" when not under Wine.
std::string UnixName(const std::filesystem::path& path);

// A word for /bin/sh: in single quotes, each single quote written as '\''.
std::string ShellWord(const std::string& text);

// Runs a Linux command line through /bin/sh (Wine starts ELF programs as
// they are) and returns its standard output and error; `scratch` is a
// folder for the output. The handle Wine gives for a Linux process does not
// tell when it ends, so the shell leaves a mark when the command is done.
std::string RunLinuxCommand(const std::string& command, const std::filesystem::path& scratch,
                            std::chrono::seconds timeout = std::chrono::seconds(30));
#endif

}  // namespace lumora::testing
