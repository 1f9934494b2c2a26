// File operations on the host, over the sandbox's mapping of Windows names
// (platform/env.h).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/files.h"

namespace lumora::platform {

namespace {

std::unexpected<Error> Errno(int err) { return std::unexpected(Error(std::strerror(err))); }

// Deletes `path` and, for a folder (never followed through a link), its
// content, going on past failures; the first failure's errno lands in
// `firstError`.
void RemoveTree(const std::string& path, int& firstError) {
    auto note = [&](int err) {
        if (!firstError) firstError = err;
    };
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) note(errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) note(errno);
        return;
    }
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            RemoveTree(path + "/" + std::string(name), firstError);
        }
        closedir(dir);
    } else {
        note(errno);
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) note(errno);
}

}  // namespace

PathState QueryPath(std::string_view name) {
    struct stat st {};
    if (lstat(NativePath(name).c_str(), &st) == 0) return PathState::Exists;
    if (errno == ENOENT || errno == ENOTDIR) return PathState::Missing;
    return PathState::Unknown;
}

Result<void> RenameNoReplace(std::string_view from, std::string_view to) {
    // RENAME_NOREPLACE checks and renames in one step; a file system that
    // cannot do that refuses (EINVAL) rather than risk a replace.
    if (renameat2(AT_FDCWD, NativePath(from).c_str(), AT_FDCWD, NativePath(to).c_str(), RENAME_NOREPLACE) != 0)
        return Errno(errno);
    return {};
}

Result<void> RemoveAll(std::string_view name) {
    std::string path = NativePath(name).string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    int firstError = 0;
    RemoveTree(path, firstError);
    if (firstError) return Errno(firstError);
    return {};
}

// Windows' rules, against the current folder's Windows name. A current
// folder outside the sandbox has no such name, so relative names cannot be
// made absolute there.
Result<std::string> FullPath(std::string_view name) {
    if (winpath::IsAbsolute(name)) return winpath::Clean(name);
    if (name.empty()) return Fail("The filename, directory name, or volume label syntax is incorrect.");
    std::error_code ec;
    const auto current = std::filesystem::current_path(ec);
    if (ec) return Errno(ec.value());
    const std::string cwd = EngineName(current);
    if (!winpath::IsAbsolute(cwd)) return Fail("the current folder " + current.string() + " is outside the sandbox");

    const size_t volLen = winpath::VolumeNameLength(name);
    if (volLen == 0 && winpath::IsSeparator(name[0]))  // rooted on the current volume
        return winpath::Clean(cwd.substr(0, winpath::VolumeNameLength(cwd)) + std::string(name));
    if (volLen == 2) {  // "X:rest", relative to the current folder of drive X
        const bool sameDrive = winpath::VolumeNameLength(cwd) == 2 && (name[0] | 0x20) == (cwd[0] | 0x20);
        if (sameDrive) return winpath::Join(cwd, name.substr(2));
        return winpath::Clean(std::string(name.substr(0, 2)) + "\\" + std::string(name.substr(2)));
    }
    return winpath::Join(cwd, name);
}

}  // namespace lumora::platform
