#include "installer/rollback.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/casefold.h"
#include "base/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace lumora {

namespace {

namespace fs = std::filesystem;

// "/" for "\\", no trailing separator.
std::string slashName(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    while (out.ends_with('/')) out.pop_back();
    return out;
}

struct ProductNames {
    std::vector<std::string> files;
    std::vector<std::string> folders;  // named, or implied by a name below them

    // Names match as Windows matches them, ignoring letter case.
    static bool contains(const std::vector<std::string>& names, std::string_view name) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(n, name); });
    }
};

ProductNames productNames(std::span<const std::string> entries) {
    ProductNames names;
    for (const std::string& entry : entries) {
        const std::string name = slashName(entry);
        if (name.empty()) continue;
        const bool folder = entry.ends_with('/') || entry.ends_with('\\');
        (folder ? names.folders : names.files).push_back(name);
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            names.folders.push_back(name.substr(0, slash));
    }
    return names;
}

std::string relativeName(const fs::path& path, const fs::path& root) {
    const std::u8string text = path.lexically_relative(root).generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// True when `folder` is a folder and everything in it is named by the
// product's entries. Links are taken as files and not followed; anything
// that cannot be read counts as foreign.
bool holdsOnlyProduct(const fs::path& folder, const ProductNames& names) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = relativeName(it->path(), folder);
        const auto status = it->symlink_status(ec);
        if (ec) return false;
        const bool isFolder = fs::is_directory(status);
        if (!ProductNames::contains(isFolder ? names.folders : names.files, name)) return false;
    }
    return !ec;
}

}  // namespace

std::string BackupInstallDir(std::string_view installFolder, std::span<const std::string> productEntries) {
    if (platform::QueryPath(installFolder) == platform::PathState::Missing) return "";
    // Whatever is set aside is deleted once the install succeeds: only the
    // product's own files may go that way.
    if (!holdsOnlyProduct(platform::NativePath(installFolder), productNames(productEntries))) return "";
    const std::string backupName = std::string(installFolder) + ".backup_" + clock::CompactTime(clock::LocalNow());
    if (!platform::RenameNoReplace(installFolder, backupName)) return "";
    return backupName;
}

void RestoreBackup(std::string_view backupName, std::string_view installFolder) {
    if (backupName.empty()) return;
    // Should something stay behind, the rename fails and the earlier
    // installation stays whole under the backup name.
    (void)platform::RemoveAll(installFolder);
    (void)platform::RenameNoReplace(backupName, installFolder);
}

void CommitInstall(std::string_view backupName) {
    if (backupName.empty()) return;
    (void)platform::RemoveAll(backupName);
}

}  // namespace lumora
