/*
 * Walks a folder with a stack of pending subfolders and records what it finds in a map sorted by
 * relative path, so the order in which the system lists entries does not affect a comparison.
 */
#include "tests/support/tree.h"

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include "tests/support/testing.h"

namespace lumora::testing {

namespace {

// Short contents as they are; long ones by size and hash, so that a failed
// comparison stays readable.
std::string Shown(const std::string& bytes) {
    if (bytes.size() <= 64) return bytes;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Taken as unsigned, so that bytes from 0x80 up are not sign-extended into the upper bits of
    // the hash.
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    char text[64];
    std::snprintf(text, sizeof text, "<%zu bytes, %016llx>", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

Tree TreeOf(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    Tree tree;
    std::error_code ec;
    // A folder that is itself a link also gives an empty tree.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return tree;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = pending.back();
        pending.pop_back();
        for (const auto& entry : fs::directory_iterator(current, ec)) {
            const std::string name = entry.path().lexically_relative(folder).generic_string();
            const auto status = entry.symlink_status(ec);
            // The status describes the link and not its target, so a link back to a parent cannot
            // make the walk endless.
            if (fs::is_symlink(status)) {
                tree[name] = "<link>";
            } else if (fs::is_directory(status)) {
                tree[name] = "<folder>";
                pending.push_back(entry.path());
            } else {
                tree[name] = Shown(ReadFile(entry.path()));
            }
        }
    }
    return tree;
}

}  // namespace lumora::testing
