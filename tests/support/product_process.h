#pragma once
// Real running copies of the product's main program for process tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::testing {

// The built product program "Lumora.exe" (LUMORA_TEST_PRODUCT_DIR).
std::filesystem::path ProductProgram();

// Copies the product program into `folder` (a file system path, created when
// missing) under `fileName`; returns the copy's path.
std::filesystem::path CopyProductProgram(const std::filesystem::path& folder, std::string_view fileName);

// Puts the calling thread, and so the programs it starts, on a desktop of a
// window station of its own, which shows nothing and needs no desktop
// process, for the object's lifetime. Under Wine a window program started on
// the visible desktop brings up Wine's desktop process, which may stay for
// good once that program is killed (it misses the moment its last user
// leaves), and with it the Wine server and the test's output pipe. Does
// nothing on the host.
class ScopedHiddenDesktop {
public:
    ScopedHiddenDesktop();
    ~ScopedHiddenDesktop();
    ScopedHiddenDesktop(const ScopedHiddenDesktop&) = delete;
    ScopedHiddenDesktop& operator=(const ScopedHiddenDesktop&) = delete;

private:
    void* previousStation_ = nullptr;  // HWINSTA
    void* previousDesktop_ = nullptr;  // HDESK
    void* station_ = nullptr;
    void* desktop_ = nullptr;
};

// The stand-in product that answers being asked to close as told
// (tests/stand_ins/closing_product.cpp): "saves", "declines", "hangs" or
// "windowless".
std::filesystem::path StandInProgram();

// A copy of the stand-in started as `folder`/`fileName` (created when
// missing), answering as `how`, writing into `marker`; ready to be asked
// once started. Holds the process to read its exit status.
class StandIn {
public:
    StandIn(const std::filesystem::path& folder, std::string_view fileName, std::string_view how,
            std::filesystem::path marker);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    uint32_t Id() const { return pid_; }  // 0 when it did not start
    bool Running() const;
    // The exit status once it has ended within `timeout` (on the host
    // 128 + the signal for one ended by a signal); nothing while it runs.
    std::optional<int> ExitStatus(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // What it wrote into its marker.
    std::string Marker() const;

private:
    uint32_t pid_ = 0;
    void* handle_ = nullptr;  // HANDLE on Windows
    std::optional<int> status_;
    std::filesystem::path marker_;
};

// The full image path of a running process, or nothing.
std::optional<std::filesystem::path> ProcessImagePath(uint32_t pid);

// The running processes whose executable lies below `folder`.
std::vector<uint32_t> ProcessesRunningFrom(const std::filesystem::path& folder);

// Ends every process running from below `folder` and waits for them; for a
// test's clean-up, so that nothing outlives its temporary folder.
void KillProcessesRunningFrom(const std::filesystem::path& folder);

// Ends the processes of `folder` when it goes.
class ScopedProcessCleanup {
public:
    explicit ScopedProcessCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~ScopedProcessCleanup() { KillProcessesRunningFrom(folder_); }
    ScopedProcessCleanup(const ScopedProcessCleanup&) = delete;
    ScopedProcessCleanup& operator=(const ScopedProcessCleanup&) = delete;

private:
    std::filesystem::path folder_;
};

}  // namespace lumora::testing
