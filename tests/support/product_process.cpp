/*
 * Starts copies of test programs as real processes, watches how they end and clears up what is
 * left. A StandIn copies its program into a folder, starts it and waits for the marker file to
 * report readiness; later calls read the marker again or poll the process. The clean-up side works
 * without a StandIn: it lists the process ids, looks up the image path of each and kills those
 * below a folder. On the host both sides reap children with waitpid, and a child can be reaped
 * only once.
 */
#include "tests/support/product_process.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#endif

namespace lumora::testing {

namespace fs = std::filesystem;

fs::path ProductProgram() { return fs::path(LUMORA_TEST_PRODUCT_DIR) / "Lumora.exe"; }

fs::path CopyProductProgram(const fs::path& folder, std::string_view fileName) {
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(std::string(fileName));
    fs::copy_file(ProductProgram(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

fs::path StandInProgram() { return fs::path(LUMORA_TEST_STAND_IN); }

// Returns once the marker begins with "started", or after 1000 polls of 10 ms, about 10 seconds,
// without reporting the failure. If the program cannot be started, pid_ stays 0 and Running
// answers false.
StandIn::StandIn(const fs::path& folder, std::string_view fileName, std::string_view how, fs::path marker)
    : marker_(std::move(marker)) {
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(std::string(fileName));
    fs::copy_file(StandInProgram(), copy, fs::copy_options::overwrite_existing);
    // A marker left by an earlier run could already begin with "started" and end the wait below
    // too soon.
    fs::remove(marker_);
    const std::string program = platform::EngineName(copy);
    const std::string commandLine =
        "\"" + program + "\" " + std::string(how) + " \"" + marker_.string() + "\"";
    auto pid = platform::StartDetached(program, commandLine, platform::EngineName(folder));
    if (!pid) return;
    pid_ = *pid;
#ifdef _WIN32
    // The open handle keeps the exit code readable after the process ends. The three rights serve
    // GetExitCodeProcess, TerminateProcess and the waits.
    handle_ = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_);
#endif
    // Ready once it says so.
    for (int i = 0; i < 1000 && !Marker().starts_with("started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

StandIn::~StandIn() {
#ifdef _WIN32
    if (handle_) {
        TerminateProcess(handle_, 1);
        WaitForSingleObject(handle_, 5000);
        CloseHandle(handle_);
    }
#else
    // Once status_ is set the child has been reaped and its id may belong to another process, so
    // it must not be signalled.
    if (pid_ && !status_) {
        kill(static_cast<pid_t>(pid_), SIGKILL);
        waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
#endif
}

bool StandIn::Running() const {
#ifdef _WIN32
    return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
#else
    if (!pid_ || status_) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped, so ExitStatus can still collect its status. With
    // WNOHANG, si_pid stays 0 while the child runs.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
#endif
}

std::optional<int> StandIn::ExitStatus(std::chrono::milliseconds timeout) {
    if (status_) return status_;
#ifdef _WIN32
    DWORD code = 0;
    if (handle_ && WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(handle_, &code))
        status_ = static_cast<int>(code);
#else
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t got = pid_ ? waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) : -1;
        if (got == static_cast<pid_t>(pid_)) {
            // An end by SIGTERM, signal 15, gives 128 + 15 = 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Checked after the poll, so a timeout of 0 still looks once.
        if (got < 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#endif
    return status_;
}

std::string StandIn::Marker() const {
    std::ifstream in(marker_, std::ios::binary);
    // A marker that does not exist yet reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

ScopedHiddenDesktop::ScopedHiddenDesktop() {
#ifdef _WIN32
    const std::wstring name = L"LumoraTests-" + std::to_wstring(GetCurrentProcessId());
    HWINSTA station = CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    if (!station) return;
    HWINSTA previous = GetProcessWindowStation();
    // A desktop is created on the process's current window station.
    SetProcessWindowStation(station);
    HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    HDESK previousDesktop = GetThreadDesktop(GetCurrentThreadId());
    // On failure the process goes back to its earlier station and station_ stays null, which tells
    // the destructor there is nothing to undo.
    if (!desktop || !SetThreadDesktop(desktop)) {
        SetProcessWindowStation(previous);
        if (desktop) CloseDesktop(desktop);
        CloseWindowStation(station);
        return;
    }
    previousStation_ = previous;
    previousDesktop_ = previousDesktop;
    station_ = station;
    desktop_ = desktop;
#endif
}

ScopedHiddenDesktop::~ScopedHiddenDesktop() {
#ifdef _WIN32
    if (!station_) return;
    SetThreadDesktop(static_cast<HDESK>(previousDesktop_));
    SetProcessWindowStation(static_cast<HWINSTA>(previousStation_));
    // Closed only after thread and process have moved back, because Windows refuses to close a
    // desktop or station still in use by them.
    CloseDesktop(static_cast<HDESK>(desktop_));
    CloseWindowStation(static_cast<HWINSTA>(station_));
#endif
}

namespace {

// Compares path components by text, without touching the disk: for folder /t/a, /t/a/x gives "x"
// and is below, while /t/ab gives "../ab" and is not. The folder itself gives "." and counts as
// below.
bool IsBelow(const fs::path& path, const fs::path& folder) {
    const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

std::vector<uint32_t> AllProcesses() {
    std::vector<uint32_t> out;
#ifdef _WIN32
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
        out.assign(ids.begin(), ids.begin() + bytes / sizeof(DWORD));
#else
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(static_cast<uint32_t>(std::stoul(name)));
    }
#endif
    return out;
}

}  // namespace

std::optional<fs::path> ProcessImagePath(uint32_t pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    wchar_t buffer[32768];
    DWORD size = 32768;
    DWORD exitCode = 0;
    // An ended process can still be opened while somebody holds a handle to it, so the exit code
    // is checked too.
    const bool ok = GetExitCodeProcess(h, &exitCode) && exitCode == STILL_ACTIVE &&
                    QueryFullProcessImageNameW(h, 0, buffer, &size);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return fs::path(std::wstring(buffer, size));
#else
    std::error_code ec;
    // The link cannot be read for a zombie, which therefore counts as not running;
    // KillProcessesRunningFrom relies on this.
    fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return target;
#endif
}

std::vector<uint32_t> ProcessesRunningFrom(const fs::path& folder) {
    std::vector<uint32_t> out;
    // The system reports image paths with links resolved, so a folder named through a symbolic
    // link matches only in its canonical form.
    const fs::path canonical = fs::weakly_canonical(folder);
    for (uint32_t pid : AllProcesses()) {
        auto image = ProcessImagePath(pid);
        if (image && (IsBelow(*image, folder) || IsBelow(*image, canonical))) out.push_back(pid);
    }
    return out;
}

void KillProcessesRunningFrom(const fs::path& folder) {
    for (uint32_t pid : ProcessesRunningFrom(folder)) {
#ifdef _WIN32
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
#else
        kill(static_cast<pid_t>(pid), SIGKILL);
        // Reap it when it is this process's child; otherwise wait until it is
        // gone or a zombie.
        if (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0) {
            for (int i = 0; i < 500 && ProcessImagePath(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
#endif
    }
#ifndef _WIN32
    // Children that ended earlier and were never waited for.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
#endif
}

}  // namespace lumora::testing
