/*
 * Switches the working folder of the whole process, other threads included, and goes back at the
 * end of the scope.
 */
#pragma once
// Runs part of a test in another working folder.

#include <filesystem>

namespace lumora::testing {

class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() {
        // With an error code the destructor cannot throw when the earlier folder is gone.
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace lumora::testing
