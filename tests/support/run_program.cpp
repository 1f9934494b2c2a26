/*
 * Runs a program to its end or to a timeout and gathers its output through one pipe that carries
 * standard output and error. On Windows a second thread drains the pipe while the caller waits on
 * the process; on the host a single loop takes turns between polling the pipe and asking for the
 * exit status. A run that times out keeps the status -1 it started with, plus whatever output had
 * arrived. The Wine helpers build on each other: RunLinuxCommand names its files with UnixName and
 * quotes them with ShellWord.
 */
#include "tests/support/run_program.h"

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/testing.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wintext.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lumora::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// One argument of a command line, as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else {
            // The backslashes before a quote are already in the output once, so adding their count
            // again doubles them and one more escapes the quote: a\"b has one, gets two more, and
            // comes out as a\\\"b.
            if (c == L'"') out.append(backslashes + 1, L'\\');
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

ProgramRun RunProgram(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds timeout) {
    ProgramRun run;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return run;
    // Only the write end may pass to the program; the pipe was created with both ends inheritable.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = Quoted(program.wstring());
    for (const std::string& arg : args) line += L" " + Quoted(platform::Widen(arg));
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copy of the write end has to go, or the reader would see no end of the pipe
    // after the program exits.
    CloseHandle(writeEnd);
    if (started) {
        // Read on the side, so that a full pipe never holds the program up.
        std::thread reader([&] {
            char buffer[4096];
            DWORD n = 0;
            while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
        });
        const DWORD ms = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
        DWORD code = 0;
        if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code))
            run.status = static_cast<int>(code);
        else
            TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        // A process the program started may still hold the write end; cancelling the pending read
        // lets the join below return without waiting for it.
        CancelIoEx(readEnd, nullptr);
        reader.join();
    }
    CloseHandle(readEnd);
    return run;
}

int ExitStatusOf(int code) { return code; }

std::string UnixName(const fs::path& path) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto convert = reinterpret_cast<Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return {};
    char* name = convert(path.wstring().c_str());
    if (!name) return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::string ShellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string RunLinuxCommand(const std::string& command, const fs::path& scratch, std::chrono::seconds timeout) {
    // Files of this call alone: tests run side by side share the scratch
    // folder (the temporary one), and one must never read another's output.
    static std::atomic<unsigned> calls{0};
    const std::string name = "linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++calls);
    const fs::path output = scratch / (name + "-output.txt");
    const fs::path done = scratch / (name + "-done");
    fs::create_directories(scratch);
    std::error_code ec;
    fs::remove(done, ec);
    // The mark is made after the subshell has finished, whatever its exit status, so once it
    // exists the output file is complete.
    const std::string script = "(" + command + ") >" + ShellWord(UnixName(output)) + " 2>&1; touch " + ShellWord(UnixName(done));
    std::wstring commandLine = L"/bin/sh -c \"" + platform::Widen(script) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return "cannot start /bin/sh";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = ReadFile(output);
    fs::remove(output, ec);
    fs::remove(done, ec);
    return text;
}

#else

ProgramRun RunProgram(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds timeout) {
    ProgramRun run;
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0 && !(st.st_mode & S_IXUSR)) ::chmod(program.c_str(), st.st_mode | S_IXUSR);
    int ends[2];
    // Both ends close by themselves on exec; the copies dup2 makes as descriptors 1 and 2 do not
    // carry that flag, so only they reach the program.
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    std::vector<std::string> argvText = {program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argvText, which must not change from here on.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        execv(program.c_str(), argv.data());
        // Reached only when exec failed; _exit leaves the test's copied buffers and exit handlers
        // alone.
        _exit(127);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return run;
    }
    // Until the program ends and the pipe is closed (a program it started
    // may hold the pipe longer: the wait ends with the program).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool ended = false;
    bool eof = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{ends[0], POLLIN, 0};
        if (!eof && poll(&p, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(ends[0], buffer, sizeof buffer);
            if (n > 0) {
                run.output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            eof = true;
        } else if (eof) {
            // After the end of the pipe, poll no longer paces the loop, so it sleeps for the same
            // 20 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        if (ended && (eof || poll(&p, 1, 0) <= 0)) break;
    }
    close(ends[0]);
    if (!ended) {
        kill(pid, SIGKILL);
        // The killed child is still waited for, so that it does not remain as a zombie.
        waitpid(pid, &status, 0);
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int ExitStatusOf(int code) { return code & 0xff; }

#endif

}  // namespace lumora::testing
