// Small-file input and output on the host, over the sandbox's mapping of
// Windows names (platform/env.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "platform/env.h"
#include "platform/fileio.h"

namespace lumora::platform {

namespace {

std::unexpected<Error> Failure(std::string_view op, std::string_view name, int err) {
    return std::unexpected(Error(Sprintf("%s %s: %s", op, name, std::strerror(err))));
}

// Owns one descriptor and closes it on every return path. It may hold the -1 of a failed open,
// which valid() reports and the destructor ignores. Copying is off because two owners would close
// the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports close's own failure (0 or an errno).
    int Close() {
        // fd_ is cleared before the close so that the destructor does not close the number again;
        // by then another thread may have been given it for a different file.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Owns a directory stream; null after a failed opendir is allowed and is not closed.
class Dir {
public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_) closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// 0 when `path` is a folder or was made one, else the errno.
int MakeFolderChain(const std::filesystem::path& path, unsigned mode) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::filesystem::path parent = path.parent_path();
    // Parents are made first. For "/a/b/c" with only "/a" present, the calls go down to "/a",
    // which returns 0, then make "/a/b" and "/a/b/c". An empty parent (a single relative name) or
    // a path that is its own parent (the root) ends the recursion.
    if (!parent.empty() && parent != path) {
        if (const int err = MakeFolderChain(parent, mode)) return err;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
    // Saved now because the stat below may overwrite errno.
    const int err = errno;
    // Made meanwhile by someone else: as good as made here.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

std::chrono::sys_time<std::chrono::nanoseconds> FromTimespec(const timespec& ts) {
    using std::chrono::nanoseconds;
    constexpr long long kPerSecond = 1'000'000'000;
    long long ns = 0;
    // Times that do not fit in 64-bit nanoseconds are clamped to the nearest end of the range
    // instead of wrapping. 1 s and 500 ns give 1,000,000,500.
    if (__builtin_mul_overflow(static_cast<long long>(ts.tv_sec), kPerSecond, &ns) ||
        __builtin_add_overflow(ns, static_cast<long long>(ts.tv_nsec), &ns))
        ns = ts.tv_sec < 0 ? LLONG_MIN : LLONG_MAX;
    return std::chrono::sys_time<nanoseconds>(nanoseconds(ns));
}

}  // namespace

Result<void> MakeFolders(std::string_view name, unsigned mode) {
    const std::filesystem::path path = NativePath(name).lexically_normal();
    std::filesystem::path target = path;
    if (!target.has_filename() && target.has_parent_path() && target != target.root_path())
        target = target.parent_path();  // "a/b/" is "a/b"
    // An empty name asks for nothing and succeeds.
    if (target.empty()) return {};
    if (const int err = MakeFolderChain(target, mode)) return Failure("mkdir", name, err);
    return {};
}

Result<std::string> ReadWholeFile(std::string_view name) {
    const std::filesystem::path path = NativePath(name);
    // A folder can be opened read-only here; it is the first read that then fails, with EISDIR.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Failure("open", name, errno);
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any data did; nothing was lost, so the read is simply
            // repeated.
            if (errno == EINTR) continue;
            return Failure("read", name, errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

Result<void> WriteWholeFile(std::string_view name, std::string_view bytes, unsigned mode) {
    const std::filesystem::path path = NativePath(name);
    // O_TRUNC empties the file at once, so a later write failure leaves it empty or partly
    // written.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd.valid()) return Failure("open", name, errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure("write", name, errno);
        }
        // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
        // remaining 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Closed by hand because some file systems report a failed write only at close, and the
    // destructor would drop that error.
    if (const int err = fd.Close()) return Failure("close", name, err);
    return {};
}

Result<void> AppendOnce(std::string_view name, std::string_view bytes, unsigned mode) {
    const std::filesystem::path path = NativePath(name);
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd.valid()) return Failure("open", name, errno);
    ssize_t n;
    do {
        // Repeated only when a signal stopped the call before it wrote anything, so no bytes are
        // appended twice.
        n = ::write(fd.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Failure("write", name, errno);
    // A short write is an error, not continued: another writer's bytes could land between the two
    // parts. The call set no errno, so EIO stands in.
    if (static_cast<size_t>(n) != bytes.size()) return Failure("write", name, EIO);
    if (const int err = fd.Close()) return Failure("close", name, err);
    return {};
}

FolderListing ListFolder(std::string_view name) {
    FolderListing listing;
    const std::filesystem::path path = NativePath(name);
    Dir dir(::opendir(path.c_str()));
    if (!dir.get()) {
        listing.Failure = Failure("open", name, errno).error();
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno) listing.Failure = Failure("readdir", name, errno).error();
            break;
        }
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        struct stat st {};
        // Looked up relative to the open folder, so the result does not depend on the path still
        // leading there.
        if (::fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        listing.Entries.push_back({std::string(entryName), FromTimespec(st.st_mtim), static_cast<int64_t>(st.st_size)});
    }
    return listing;
}

}  // namespace lumora::platform
