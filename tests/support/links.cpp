/*
 * Makes symbolic links and deletes them again when the object ends. Make records each link in
 * made_ and the destructor walks that list. Under Wine both steps run Linux commands; on the host
 * they use std::filesystem.
 */
#include "tests/support/links.h"

#include <system_error>

#ifdef _WIN32
#include "tests/support/run_program.h"
#endif

namespace lumora::testing {

#ifdef _WIN32

bool ScopedLinks::Supported() { return !UnixName(std::filesystem::temp_directory_path()).empty(); }

bool ScopedLinks::Make(const std::filesystem::path& target, const std::filesystem::path& link) {
    const std::string unixTarget = UnixName(std::filesystem::absolute(target));
    const std::string unixLink = UnixName(std::filesystem::absolute(link));
    if (unixTarget.empty() || unixLink.empty()) return false;
    RunLinuxCommand("ln -s " + ShellWord(unixTarget) + " " + ShellWord(unixLink), std::filesystem::temp_directory_path());
    made_.push_back(link);
    return true;
}

ScopedLinks::~ScopedLinks() {
    for (const auto& link : made_) {
        const std::string unixLink = UnixName(std::filesystem::absolute(link));
        // With -f, rm accepts a link the test has already removed itself.
        if (!unixLink.empty()) RunLinuxCommand("rm -f " + ShellWord(unixLink), std::filesystem::temp_directory_path());
    }
}

#else

bool ScopedLinks::Supported() { return true; }

bool ScopedLinks::Make(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec) return false;
    // Recorded only after success, so the destructor cannot delete a file that already stood at
    // that path.
    made_.push_back(link);
    return true;
}

ScopedLinks::~ScopedLinks() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    for (const auto& link : made_) std::filesystem::remove(link, ec);
}

#endif

}  // namespace lumora::testing
