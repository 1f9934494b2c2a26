#pragma once
// Symbolic links for tests of code that must never follow one. On the host
// they are the file system's own. Under Wine, where CreateSymbolicLinkW
// reports success and makes nothing, a Unix symbolic link made by /bin/ln
// stands in: Windows code sees one to a folder as a reparse point and one to
// a file as a plain file. Windows itself is not supported: Supported() says
// so and the tests skip.

#include <filesystem>
#include <vector>

namespace lumora::testing {

class ScopedLinks {
public:
    ScopedLinks() = default;
    // Removes every link it made (the links, never what they point to).
    ~ScopedLinks();
    ScopedLinks(const ScopedLinks&) = delete;
    ScopedLinks& operator=(const ScopedLinks&) = delete;

    static bool Supported();

    // Makes `link` a symbolic link to `target` (which need not exist);
    // false when it could not be made.
    bool Make(const std::filesystem::path& target, const std::filesystem::path& link);

private:
    std::vector<std::filesystem::path> made_;
};

}  // namespace lumora::testing
