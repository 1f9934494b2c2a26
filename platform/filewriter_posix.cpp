/*
 * Creates folders and writes files through POSIX calls, turning engine names into native paths
 * with NativePath and failures into text that carries the system's reason. A FileWriter starts in
 * Create, takes data through Write and ends with Close, Discard or its destructor. All of them
 * share one descriptor in handle_, where -1 means closed, so a later close finds nothing left to
 * do. A caller who needs to know that closing succeeded must call Close, since the destructor
 * drops that result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "platform/env.h"
#include "platform/filewriter.h"

namespace lumora::platform {

namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

Error FolderError(const std::filesystem::path& path, int code) {
    return Errorf("failed to create folder %s: %s", EngineName(path), ErrnoText(code));
}

}  // namespace

Result<void> CreateFolders(std::string_view name) {
    std::filesystem::path path = NativePath(name);
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();

    // Walk up to the nearest folder that exists, then create downwards.
    std::vector<std::filesystem::path> missing;
    // For a/b/c with a alone present, missing becomes {a/b/c, a/b}; the second loop runs it
    // backwards, so a/b exists before a/b/c is made.
    for (std::filesystem::path p = path;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(FolderError(p, ENOTDIR));
            break;
        }
        // ENOENT is the one answer that justifies going up; a file in the middle of the path gives
        // ENOTDIR and ends here.
        if (errno != ENOENT) return std::unexpected(FolderError(p, errno));
        missing.push_back(p);
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p) break;
        p = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) == 0) continue;
        // Saved first, since the stat below may overwrite errno.
        const int code = errno;
        struct stat st {};
        // Made meanwhile by someone else: as good as made here.
        if (code == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::unexpected(FolderError(*it, code));
    }
    return {};
}

Result<FileWriter> FileWriter::Create(std::string_view name) {
    const std::filesystem::path path = NativePath(name);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(Sprintf("failed to create file %s: %s", name, ErrnoText(errno)));
    return FileWriter(std::string(name), fd);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        CloseQuietly();
        name_ = std::move(other.name_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileWriter::~FileWriter() { CloseQuietly(); }

void FileWriter::CloseQuietly() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<void> FileWriter::Write(std::span<const std::byte> bytes) {
    if (handle_ < 0) return Fail(Sprintf("failed to write file %s: the file is closed", name_));
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(Sprintf("failed to write file %s: %s", name_, ErrnoText(errno)));
        // A zero return would leave bytes unchanged and loop forever, so it is reported as a full
        // disk.
        if (n == 0) return Fail(Sprintf("failed to write file %s: %s", name_, ErrnoText(ENOSPC)));
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

Result<void> FileWriter::Close() {
    if (handle_ < 0) return {};
    const int rc = ::close(static_cast<int>(handle_));
    // Cleared even when close failed: the number may soon belong to another file, and the
    // destructor must not close that one.
    handle_ = -1;
    // After EINTR the descriptor is gone on Linux and the data was handed over.
    if (rc != 0 && errno != EINTR) return Fail(Sprintf("failed to close file %s: %s", name_, ErrnoText(errno)));
    return {};
}

void FileWriter::Discard() {
    // Works after Close too, as the file is removed by name_ and not through the descriptor.
    CloseQuietly();
    if (!name_.empty()) ::unlink(NativePath(name_).c_str());
}

}  // namespace lumora::platform
