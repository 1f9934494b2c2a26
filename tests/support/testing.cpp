/*
 * Gives tests temporary folders, environment changes and whole-file reads and writes. Both scoped
 * classes save the old value of a variable, change it through SetEnv and put it back on
 * destruction, so objects for the same variable must end in the reverse order of their creation.
 */
#include "tests/support/testing.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wintext.h"
#endif

namespace lumora::testing {

namespace {

bool SetEnv(const std::string& name, const char* value) {
#ifdef _WIN32
    // Keep the CRT's copy and the process environment block in step. Values
    // are UTF-8 (non-ASCII folder names included), hence the wide calls.
    const std::wstring wname = platform::Widen(name);
    const std::wstring wvalue = value ? platform::Widen(value) : std::wstring();
    _wputenv((wname + L"=" + wvalue).c_str());
    // Must come second: _wputenv with nothing after the equals sign removes the variable, and this
    // call then sets it again when the value is empty rather than null.
    return SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr) != 0;
#else
    return value ? setenv(name.c_str(), value, 1) == 0 : unsetenv(name.c_str()) == 0;
#endif
}

std::filesystem::path UniqueTempFolder() {
    // create_directories accepts a folder that already exists, so uniqueness rests on the name:
    // the counter separates calls within a process, the random number and clock separate programs.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto dir = std::filesystem::temp_directory_path() /
               ("lumora-test-" + std::to_string(rd()) + "-" + std::to_string(stamp) + "-" +
                std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

ScopedSandbox::ScopedSandbox() : root_(UniqueTempFolder()) {
    if (const char* old = std::getenv("LUMORA_SANDBOX")) {
        hadPrevious_ = true;
        // Copied at once, because the SetEnv below may invalidate the pointer from getenv.
        previous_ = old;
    }
    SetEnv("LUMORA_SANDBOX", root_.string().c_str());
}

ScopedSandbox::~ScopedSandbox() {
    SetEnv("LUMORA_SANDBOX", hadPrevious_ ? previous_.c_str() : nullptr);
    // A folder that cannot be removed, say for a file still open, is left behind without an
    // exception.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string ScopedSandbox::EngineRoot() const {
#ifdef _WIN32
    return platform::EngineName(root_);
#else
    return "C:\\";
#endif
}

std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (auto old = platform::GetEnv(name_); old && std::getenv(name_.c_str())) {
        hadPrevious_ = true;
        previous_ = *old;
    }
    SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, hadPrevious_ ? previous_.c_str() : nullptr); }

}  // namespace lumora::testing
