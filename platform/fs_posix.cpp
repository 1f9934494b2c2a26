// The file system on the host, over the sandbox's mapping of Windows names
// (platform/env.h). The no-follow operations hold folder descriptors opened
// with O_NOFOLLOW and act through the *at calls.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/oserror.h"

namespace lumora::platform {

namespace fs = std::filesystem;

// Owns the descriptor of one open folder. It is held through shared_ptr by the Folder and by the
// Place of each file made in it, so the descriptor closes only when the last holder goes. The name
// serves messages and child names; the operations go through fd.
struct Folder::Handle {
    int fd = -1;
    std::string name;  // the engine's name
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

// Where CreateNewFile made a file. Holding the folder's handle lets Discard delete the file
// through the same descriptor, even if the Folder object is gone or the folder was renamed
// meanwhile.
struct FileWriter::Place {
    std::shared_ptr<const Folder::Handle> folder;
    std::string leaf;
};

namespace {

// Rights::Program on the host, whatever the umask.
constexpr mode_t kProgramFolderMode = 0755;
constexpr mode_t kProgramFileMode = 0644;

constexpr const char* kIsLink = "it is a link";

// Closes its descriptor on every early return. It cannot be copied, because two owners would close
// the same number twice, and the second close could hit a descriptor opened since.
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
    // Hands the descriptor to the caller, who must close it. The -1 left behind keeps the
    // destructor from closing it too.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports close's own failure (0 or an errno).
    int Close() {
        // The member is cleared before the close, so the destructor does not try again even when
        // close fails.
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Owns a directory stream. closedir also closes the descriptor that was given to fdopendir, so
// once a Dir holds the stream nobody else may close that descriptor.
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

// Marks the error with ErrorCondition::Link, so a caller can tell a refused link from a system
// failure without reading the text.
std::unexpected<Error> LinkFailure(std::string_view action, std::string_view name) {
    return Fail(Sprintf("failed to %s %s: %s", action, name, kIsLink), ErrorCondition::Link, std::string(name));
}

// The native path of an engine name without trailing separators, which
// would make the system follow a link at the last element.
std::string NativeName(std::string_view name) {
    // The loop below stops at one character, so "/" stays "/", while "/a//" becomes "/a".
    std::string path = NativePath(name).string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Can answer Link only if `st` came from a call that does not follow links. Pipes, sockets and
// devices come out as Other.
EntryKind KindOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

// Looks at the entry itself, never at a link's target. The answer is a snapshot: the entry can
// change before the caller's next call. It also overwrites errno, so callers save theirs first.
EntryKind KindAt(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return KindOf(st);
    // ENOTDIR means an earlier element is not a folder, so nothing can exist below it. Other
    // errors, such as EACCES, say nothing about whether the entry exists and give Unknown.
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unknown;
}

// One element of a path below a folder: a name, never "", "." or "..", and
// never holding a separator.
bool IsElement(std::string_view name) {
    // The backslash is refused although the host allows it in a file name, because it separates
    // elements in a Windows name. Without this check "a/../../b" could lead an *at call out of its
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

std::unexpected<Error> NotAnElement(std::string_view action, std::string_view name) {
    return Fail(Sprintf("failed to %s %s: not a name of one element", action, name));
}

// Deletes `name` in the folder `dirfd` and, for a folder (never a link), its
// content, going on past failures; the first failure's errno lands in
// `firstError`.
void RemoveTreeAt(int dirfd, const char* name, int& firstError) {
    // Keeps the root cause: a child that cannot be deleted later makes its parent fail with
    // ENOTEMPTY, which must not replace the child's own error.
    auto note = [&](int err) {
        if (!firstError) firstError = err;
    };
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone is the result wanted, so ENOENT is no failure here or
        // below.
        if (errno != ENOENT) note(errno);
        return;
    }
    // A link to a folder lands here too, since the query did not follow it, and only the link is
    // deleted.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) note(errno);
        return;
    }
    // If the folder is swapped for a link after the query above, O_NOFOLLOW makes this open fail
    // instead of descending into the link's target.
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        note(errno);
    } else if (DIR* dir = ::fdopendir(fd)) {
        Dir guard(dir);
        // The names are collected before anything is deleted, because what readdir returns for a
        // folder that changes during the walk is not specified.
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view child = entry->d_name;
            if (child != "." && child != "..") children.emplace_back(child);
        }
        for (const std::string& child : children) RemoveTreeAt(fd, child.c_str(), firstError);
    } else {
        note(errno);
        ::close(fd);
    }
    // Tried even when the folder could not be opened or read, since an empty one can still be
    // removed. The guard has closed the stream by now.
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) note(errno);
}

// Nanoseconds in 64 bits reach about 292 years either side of 1970; times beyond that are clamped
// to the nearest end. For example 1 s and 500,000,000 ns give 1,500,000,000, while 10,000,000,000
// s would need 10^19 and gives LLONG_MAX.
std::chrono::sys_time<std::chrono::nanoseconds> FromTimespec(const timespec& ts) {
    using std::chrono::nanoseconds;
    constexpr long long kPerSecond = 1'000'000'000;
    long long ns = 0;
    // The builtins return true on overflow and store the result in `ns`. The || runs the addition
    // only after the product has fitted.
    if (__builtin_mul_overflow(static_cast<long long>(ts.tv_sec), kPerSecond, &ns) ||
        __builtin_add_overflow(ns, static_cast<long long>(ts.tv_nsec), &ns))
        ns = ts.tv_sec < 0 ? LLONG_MIN : LLONG_MAX;
    return std::chrono::sys_time<nanoseconds>(nanoseconds(ns));
}

// Writes all of `bytes`; 0 or the errno.
int WriteAll(int fd, std::span<const std::byte> bytes) {
    // write may take fewer bytes than offered, so the span shrinks by what was taken: of 10 bytes
    // with 4 taken, the next call offers 6. Empty input returns 0 without a call.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // No progress and no error would loop forever, so it is reported as a full disk.
        if (n == 0) return ENOSPC;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
}

// Writes all of `bytes` at `offset`; 0 or the errno.
int WriteAllAt(int fd, std::span<const std::byte> bytes, uint64_t offset) {
    // The offset moves with the span: 10 bytes at 100 with 4 taken continue with 6 bytes at 104.
    // pwrite leaves the descriptor's own position alone, so a later plain write is not displaced.
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        bytes = bytes.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

// Reads a descriptor to its end; 0 or the errno.
int ReadAll(int fd, std::string& content) {
    // Reads until read returns 0 rather than trusting a size taken beforehand, so a file that
    // grows or shrinks meanwhile is handled. The bytes are appended to `content`, which after a
    // failure holds what was read so far.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        content.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Attributes

EntryKind QueryEntry(std::string_view name) {
    // NativeName drops trailing separators, so a link named with one at its end is still reported
    // as Link.
    struct stat st {};
    if (::lstat(NativeName(name).c_str(), &st) == 0) return KindOf(st);
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unknown;
}

// A link whose target is gone still counts as Exists, because lstat looks at the link. Unknown is
// kept apart from Missing so that a caller does not take an unreadable place for a free one.
PathState QueryPath(std::string_view name) {
    struct stat st {};
    if (::lstat(NativePath(name).c_str(), &st) == 0) return PathState::Exists;
    if (errno == ENOENT || errno == ENOTDIR) return PathState::Missing;
    return PathState::Unknown;
}

// Windows' rules, against the current folder's Windows name. A current
// folder outside the sandbox has no such name, so relative names cannot be
// made absolute there.
Result<std::string> FullPath(std::string_view name) {
    constexpr std::string_view kAction = "get the full path of";
    // Comes first because an absolute name needs no current folder, and so works even when that
    // folder is outside the sandbox.
    if (winpath::IsAbsolute(name)) return winpath::Clean(name);
    if (name.empty()) return Fail("The filename, directory name, or volume label syntax is incorrect.");
    std::error_code ec;
    const auto current = fs::current_path(ec);
    if (ec) return SystemFailure(kAction, name, static_cast<SystemCode>(ec.value()));
    const std::string cwd = EngineName(current);
    if (!winpath::IsAbsolute(cwd)) return Fail("the current folder " + current.string() + " is outside the sandbox");

    const size_t volLen = winpath::VolumeNameLength(name);
    // With the current folder "C:\work", the name "\x" becomes "C:\x". Reading name[0] relies on
    // the empty name having been refused above.
    if (volLen == 0 && winpath::IsSeparator(name[0]))  // rooted on the current volume
        return winpath::Clean(cwd.substr(0, winpath::VolumeNameLength(cwd)) + std::string(name));
    if (volLen == 2) {  // "X:rest", relative to the current folder of drive X
        // Setting bit 0x20 folds the case of an ASCII letter: 'C' is 0x43 and becomes 0x63, 'c'.
        // So "c:x" matches a current folder on "C:".
        const bool sameDrive = winpath::VolumeNameLength(cwd) == 2 && (name[0] | 0x20) == (cwd[0] | 0x20);
        if (sameDrive) return winpath::Join(cwd, name.substr(2));
        // Only one current folder is known here, so a name on another drive is taken from that
        // drive's root: "D:rest" becomes "D:\rest".
        return winpath::Clean(std::string(name.substr(0, 2)) + "\\" + std::string(name.substr(2)));
    }
    return winpath::Join(cwd, name);
}

// ---------------------------------------------------------------------------
// By name

Result<void> RenameNoReplace(std::string_view from, std::string_view to) {
    // RENAME_NOREPLACE checks and renames in one step; a file system that
    // cannot do that refuses (EINVAL) rather than risk a replace.
    if (::renameat2(AT_FDCWD, NativePath(from).c_str(), AT_FDCWD, NativePath(to).c_str(), RENAME_NOREPLACE) != 0)
        return SystemFailure("rename", Sprintf("%s to %s", from, to), errno);
    return {};
}

// Deletes as much as it can and reports only the first error; a missing name counts as success.
// AT_FDCWD resolves a relative path from the current folder. If the name is a link, only the link
// goes.
Result<void> RemoveAll(std::string_view name) {
    int firstError = 0;
    RemoveTreeAt(AT_FDCWD, NativeName(name).c_str(), firstError);
    if (firstError) return SystemFailure("remove", name, static_cast<SystemCode>(firstError));
    return {};
}

// Links along the path are followed. `mode` is cut by the umask, and `outermost` applies only to
// the topmost folder created by this call, never to one that was already there.
Result<void> MakeFolders(std::string_view name, unsigned mode, Rights outermost) {
    fs::path path = NativePath(name);
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "a/b/" is "a/b"
    if (path.empty()) return {};

    // Walk up to the nearest folder that exists, then create downwards.
    std::vector<fs::path> missing;
    // For "/a/b/c" where only "/a" exists, `missing` becomes "/a/b/c", "/a/b". The second loop
    // therefore runs backwards, so that each parent is made before its child.
    for (fs::path p = path;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return SystemFailure("create folder", EngineName(p), ENOTDIR);
            break;
        }
        if (errno != ENOENT) return SystemFailure("create folder", EngineName(p), errno);
        missing.push_back(p);
        fs::path parent = p.parent_path();
        // A relative path ends in an empty parent, meaning the current folder, and the root is its
        // own parent. Without this stop the walk would not end there.
        if (parent.empty() || parent == p) break;
        p = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) == 0) {
            // rbegin is the outermost missing folder. The chmod is needed because mkdir's mode
            // passes through the umask.
            if (it == missing.rbegin() && outermost == Rights::Program && ::chmod(it->c_str(), kProgramFolderMode) != 0)
                return SystemFailure("create folder", EngineName(*it), errno);
            continue;
        }
        // Saved before the stat below can overwrite errno.
        const int code = errno;
        struct stat st {};
        // Made meanwhile by someone else: as good as made here.
        if (code == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return SystemFailure("create folder", EngineName(*it), code);
    }
    return {};
}

// A failure is stored beside the entries already read, so the caller must look at Failure before
// taking the listing as complete.
FolderListing ListFolder(std::string_view name) {
    FolderListing listing;
    Dir dir(::opendir(NativePath(name).c_str()));
    if (!dir.get()) {
        listing.Failure = SystemError("list folder", name, errno);
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // must be cleared before each call, since the fstatat below may have left a value in it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno) listing.Failure = SystemError("list folder", name, errno);
            break;
        }
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        struct stat st {};
        // An entry that cannot be queried is left out without a failure. Links are listed with
        // their own time and size, not their target's.
        if (::fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        listing.Entries.push_back({std::string(entryName), FromTimespec(st.st_mtim), static_cast<int64_t>(st.st_size)});
    }
    return listing;
}

// ---------------------------------------------------------------------------
// The streamed writer

Result<FileWriter> FileWriter::Create(std::string_view name) {
    // An existing file is emptied and a link is followed, unlike in Folder::CreateNewFile. The
    // writer gets no Place, so Discard deletes by name.
    const fs::path path = NativePath(name);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return SystemFailure("create file", name, errno);
    return FileWriter(std::string(name), fd);
}

// For paths that have no one to report to: the error of close is dropped. The -1 marks the writer
// closed, so a second call does nothing.
void FileWriter::CloseQuietly() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// Writes at the descriptor's current position and advances it. On failure part of the bytes may
// already be in the file.
Result<void> FileWriter::Write(std::span<const std::byte> bytes) {
    if (handle_ < 0) return Fail(Sprintf("failed to write file %s: the file is closed", name_));
    if (const int err = WriteAll(static_cast<int>(handle_), bytes)) return SystemFailure("write file", name_, err);
    return {};
}

// Does not move the position used by Write. On Linux pwrite ignores the offset on a descriptor
// opened with O_APPEND and appends, so offsets hold for writers from Create and CreateNewFile.
Result<void> FileWriter::WriteAt(std::span<const std::byte> bytes, uint64_t offset) {
    if (handle_ < 0) return Fail(Sprintf("failed to write file %s: the file is closed", name_));
    if (const int err = WriteAllAt(static_cast<int>(handle_), bytes, offset))
        return SystemFailure("write file", name_, err);
    return {};
}

// Only a hint: the result is ignored and nothing is promised to be on disk, so Flush is still
// needed. A length of 0 means up to the end of the file.
void FileWriter::StartFlush(uint64_t offset, uint64_t length) {
    // Queues the dirty pages for writing now rather than when the system
    // gets to them, so that the flush before the file is closed rarely waits.
    if (handle_ >= 0)
        ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

Result<void> FileWriter::Flush() {
    if (handle_ < 0) return Fail(Sprintf("failed to flush file %s: the file is closed", name_));
    int rc;
    do {
        // fdatasync waits for the data and for the metadata needed to read it back, such as the
        // size. The file's entry in its folder is a separate matter, handled by Folder::Flush.
        rc = ::fdatasync(static_cast<int>(handle_));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return SystemFailure("flush file", name_, errno);
    return {};
}

Result<void> FileWriter::Close() {
    // Closing a closed writer succeeds, whereas Write and Flush on one fail.
    if (handle_ < 0) return {};
    const int rc = ::close(static_cast<int>(handle_));
    // Cleared whatever close returned: a retry could close a descriptor another thread has just
    // been given under the same number.
    handle_ = -1;
    // After EINTR the descriptor is gone on Linux and the data was handed over.
    if (rc != 0 && errno != EINTR) return SystemFailure("close file", name_, errno);
    return {};
}

// Closes, then deletes the file, ignoring errors. With a Place the deletion goes through the
// folder's descriptor, so a renamed or replaced parent path cannot redirect it; otherwise the
// stored name is resolved again.
void FileWriter::Discard() {
    CloseQuietly();
    if (place_)
        ::unlinkat(place_->folder->fd, place_->leaf.c_str(), 0);
    else if (!name_.empty())
        ::unlink(NativePath(name_).c_str());
}

// ---------------------------------------------------------------------------
// No following

Result<Folder> Folder::OpenFollowing(std::string_view name) {
    // The last element may be a link, as O_NOFOLLOW is absent. O_DIRECTORY makes the open fail for
    // anything but a folder.
    const int fd = ::open(NativeName(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SystemFailure("open folder", name, errno);
    auto handle = std::make_shared<Handle>();
    handle->fd = fd;
    handle->name = winpath::Clean(name);
    return Folder(std::move(handle));
}

// The base itself may be reached through links; the refusal to follow begins with the names below
// it.
Result<Folder> Folder::OpenBase(std::string_view base) { return OpenFollowing(base); }

Result<Folder> Folder::OpenChild(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("open folder", full);
    const std::string leaf(name);
    const int fd = ::openat(handle_->fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // KindAt overwrites errno, so it is saved first. The query is needed because ENOTDIR from
        // the open can mean a link as well as a plain file.
        const int err = errno;
        if (KindAt(handle_->fd, leaf.c_str()) == EntryKind::Link) return LinkFailure("open folder", full);
        return SystemFailure("open folder", full, err);
    }
    auto handle = std::make_shared<Handle>();
    handle->fd = fd;
    handle->name = full;
    return Folder(std::move(handle));
}

const std::string& Folder::Name() const { return handle_->name; }

// Does not check `name`. The methods build this full name before IsElement so that the refusal can
// show it, and never open through it.
std::string Folder::ChildName(std::string_view name) const { return winpath::Join(handle_->name, name); }

// Returns true if the folder was made here and false if one was already there, whose rights stay
// as they are.
Result<bool> Folder::MakeFolder(std::string_view name, unsigned mode, Rights rights) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("create folder", full);
    const std::string leaf(name);
    if (::mkdirat(handle_->fd, leaf.c_str(), static_cast<mode_t>(mode)) == 0) {
        if (rights == Rights::Program) {
            // Through the folder just made, never a link put at its name.
            const int fd = ::openat(handle_->fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool changed = fd >= 0 && ::fchmod(fd, kProgramFolderMode) == 0;
            // Holds the error of openat or fchmod, whichever failed; the close below could change
            // errno.
            const int err = errno;
            if (fd >= 0) ::close(fd);
            if (!changed) return SystemFailure("create folder", full, err);
        }
        return true;
    }
    const int err = errno;
    if (err != EEXIST) return SystemFailure("create folder", full, err);
    // Looking only after mkdirat has failed leaves no gap between a check and the creation; the
    // query just picks the answer.
    switch (KindAt(handle_->fd, leaf.c_str())) {
        case EntryKind::Folder:
            return false;
        case EntryKind::Link:
            return LinkFailure("create folder", full);
        default:
            return SystemFailure("create folder", full, ENOTDIR);
    }
}

// Unlike MakeFolder, this fails with EEXIST when the name is taken, and returns the new folder
// open.
Result<Folder> Folder::MakeNewFolder(std::string_view name, Rights rights) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("create folder", full);
    const std::string leaf(name);
    // Both cases ask for 0755 and differ in the fchmod below. Under umask 0077 mkdirat yields
    // 0700; only Rights::Program brings it back to 0755.
    const mode_t mode = rights == Rights::Program ? kProgramFolderMode : 0755;
    if (::mkdirat(handle_->fd, leaf.c_str(), mode) != 0) return SystemFailure("create folder", full, errno);
    // Through the folder just made: should another account have put its
    // own in its place meanwhile, that one is not owned by this user.
    Fd fd(::openat(handle_->fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return SystemFailure("create folder", full, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return SystemFailure("create folder", full, errno);
    // A folder owned by someone else is reported as if the name had been taken from the start.
    if (st.st_uid != ::geteuid()) return SystemFailure("create folder", full, EEXIST);
    if (rights == Rights::Program && ::fchmod(fd.get(), kProgramFolderMode) != 0)
        return SystemFailure("create folder", full, errno);
    auto handle = std::make_shared<Handle>();
    // Ownership passes to the handle; until here each failure closes the descriptor through `fd`.
    handle->fd = fd.release();
    handle->name = full;
    return Folder(std::move(handle));
}

Result<void> Folder::RemoveTree(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("remove", full);
    int firstError = 0;
    RemoveTreeAt(handle_->fd, std::string(name).c_str(), firstError);
    if (firstError) return SystemFailure("remove", full, static_cast<SystemCode>(firstError));
    return {};
}

EntryKind Folder::Query(std::string_view name) const {
    // A refused name gives Unknown, not Missing, so a caller does not conclude that it is free to
    // use.
    if (!IsElement(name)) return EntryKind::Unknown;
    return KindAt(handle_->fd, std::string(name).c_str());
}

Result<std::vector<FolderChild>> Folder::List() const {
    // A description of its own, so that listings on several threads do not
    // share a position.
    const int fd = ::openat(handle_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SystemFailure("list folder", Name(), errno);
    DIR* raw = ::fdopendir(fd);
    if (!raw) {
        // After a failed fdopendir the descriptor still belongs to this method and is closed here;
        // after success the Dir closes it.
        const int err = errno;
        ::close(fd);
        return SystemFailure("list folder", Name(), err);
    }
    Dir dir(raw);
    std::vector<FolderChild> children;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(raw);
        if (!entry) {
            // Unlike ListFolder, a failure midway drops the children read so far and returns only
            // the error.
            if (errno) return SystemFailure("list folder", Name(), errno);
            break;
        }
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            // Kept in the list, so the caller learns that the name exists even though its kind,
            // time and size could not be read.
            children.push_back({std::string(child), EntryKind::Unknown});
            continue;
        }
        children.push_back({std::string(child), KindOf(st), FromTimespec(st.st_mtim), static_cast<int64_t>(st.st_size)});
    }
    return children;
}

// O_EXCL makes the system refuse any existing entry, even a link whose target is missing, so the
// file is certain to be new.
Result<FileWriter> Folder::CreateNewFile(std::string_view name, Rights rights, unsigned mode) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("create file", full);
    const std::string leaf(name);
    int fd;
    do {
        fd = ::openat(handle_->fd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return SystemFailure("create file", full, errno);
    if (rights == Rights::Program && ::fchmod(fd, kProgramFileMode) != 0) {
        // The new file is deleted again, so a failed call leaves no file with the wrong rights.
        // The error is saved before the cleanup can change errno.
        const int err = errno;
        ::unlinkat(handle_->fd, leaf.c_str(), 0);
        ::close(fd);
        return SystemFailure("create file", full, err);
    }
    return FileWriter(full, fd, std::make_shared<const FileWriter::Place>(FileWriter::Place{handle_, leaf}));
}

// Opens the entry `leaf` of the folder `dirfd` for `flags` without following
// a link, and checks that it is a regular file with (when asked) no other
// name; the descriptor, or the action's error.
static Result<int> OpenOwnFile(int dirfd, std::string_view action, const std::string& full, const std::string& leaf,
                        int flags, unsigned mode, bool singleLink) {
    // O_NONBLOCK: a pipe planted under the name must not hold the open up.
    Fd fd(::openat(dirfd, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP) return LinkFailure(action, full);
        return SystemFailure(action, full, err);
    }
    struct stat st {};
    // Asks the descriptor, not the name, so the file that is checked is the one later read or
    // written, whatever happens to the name.
    if (::fstat(fd.get(), &st) != 0) return SystemFailure(action, full, errno);
    // Needed for folders too: opening one read-only succeeds, and without this check the failure
    // would come later from read.
    if (!S_ISREG(st.st_mode)) return SystemFailure(action, full, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // With a second hard link, a write here would also change the file seen under the other name.
    if (singleLink && st.st_nlink != 1)
        return Fail(Sprintf("failed to %s %s: it has other names (hard links)", action, full), ErrorCondition::Link, full);
    // Writes from here on need the descriptor to block again.
    if (::fcntl(fd.get(), F_SETFL, flags & O_APPEND) != 0) return SystemFailure(action, full, errno);
    return fd.release();
}

Result<std::string> Folder::ReadFile(std::string_view name, bool singleLink) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("read file", full);
    Fd fd(TRY(OpenOwnFile(handle_->fd, "read file", full, std::string(name), O_RDONLY, 0, singleLink)));
    std::string content;
    if (const int err = ReadAll(fd.get(), content)) return SystemFailure("read file", full, err);
    return content;
}

// Overwrites in place, so a failure after the emptying leaves a short file. `mode` matters only
// when the file is created.
Result<void> Folder::WriteFile(std::string_view name, std::string_view bytes, unsigned mode) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("write file", full);
    // Emptied only once it is known to be ours to empty.
    Fd fd(TRY(OpenOwnFile(handle_->fd, "write file", full, std::string(name), O_WRONLY | O_CREAT, mode, true)));
    if (::ftruncate(fd.get(), 0) != 0) return SystemFailure("write file", full, errno);
    if (const int err = WriteAll(fd.get(), std::as_bytes(std::span(bytes.data(), bytes.size()))))
        return SystemFailure("write file", full, err);
    // Closed by hand because some file systems report a failed write only at close, and the
    // destructor would drop that error.
    if (const int err = fd.Close()) return SystemFailure("close file", full, err);
    return {};
}

// Existing content is kept, and O_APPEND puts each write at the file's current end, even if others
// append too.
Result<FileWriter> Folder::OpenToAppend(std::string_view name, unsigned mode) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("write file", full);
    const int fd = TRY(OpenOwnFile(handle_->fd, "write file", full, std::string(name), O_WRONLY | O_APPEND | O_CREAT, mode, true));
    return FileWriter(full, fd);
}

Result<void> Folder::FlushFile(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("flush file", full);
    // Opening read-only is enough: fsync writes out the file's pending data whichever descriptor
    // wrote it.
    Fd fd(TRY(OpenOwnFile(handle_->fd, "flush file", full, std::string(name), O_RDONLY, 0, false)));
    if (::fsync(fd.get()) != 0) return SystemFailure("flush file", full, errno);
    return {};
}

// Makes entries created, renamed or deleted in this folder durable, which flushing the files does
// not promise. EINVAL comes from file systems that cannot sync a folder and EROFS from read-only
// ones, so neither counts as a failure.
Result<void> Folder::Flush() const {
    if (::fsync(handle_->fd) != 0 && errno != EINVAL && errno != EROFS)
        return SystemFailure("flush folder", Name(), errno);
    return {};
}

Result<void> Folder::RenameChild(std::string_view from, std::string_view to, bool replace) const {
    const std::string what = Sprintf("%s to %s", ChildName(from), ChildName(to));
    if (!IsElement(from) || !IsElement(to)) return NotAnElement("rename", what);
    const std::string source(from);
    const std::string target(to);
    // rename would move a link without complaint, so links are refused here. An Unknown source
    // goes on, and the rename reports its own error.
    switch (KindAt(handle_->fd, source.c_str())) {
        case EntryKind::Link:
            return LinkFailure("rename", what);
        case EntryKind::Missing:
            return SystemFailure("rename", what, ENOENT);
        default:
            break;
    }
    if (replace) {
        // Only a regular file may be replaced. renameat then swaps it in one step, so the target
        // name never goes missing in between.
        const EntryKind existing = KindAt(handle_->fd, target.c_str());
        if (existing == EntryKind::Link) return LinkFailure("rename", what);
        if (existing != EntryKind::Missing && existing != EntryKind::File)
            return SystemFailure("rename", what, existing == EntryKind::Folder ? EISDIR : EEXIST);
        if (::renameat(handle_->fd, source.c_str(), handle_->fd, target.c_str()) != 0)
            return SystemFailure("rename", what, errno);
        return {};
    }
    // The target needs no query here: RENAME_NOREPLACE refuses any existing entry, links included,
    // in the same step as the rename.
    if (::renameat2(handle_->fd, source.c_str(), handle_->fd, target.c_str(), RENAME_NOREPLACE) != 0)
        return SystemFailure("rename", what, errno);
    return {};
}

Result<void> Folder::RemoveFile(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("remove file", full);
    const std::string leaf(name);
    // unlinkat alone would also delete links and pipes, so every kind but a regular file is turned
    // away with its own error.
    switch (KindAt(handle_->fd, leaf.c_str())) {
        case EntryKind::File:
            break;
        case EntryKind::Link:
            return LinkFailure("remove file", full);
        case EntryKind::Folder:
            return SystemFailure("remove file", full, EISDIR);
        case EntryKind::Missing:
            return SystemFailure("remove file", full, ENOENT);
        default:
            return SystemFailure("remove file", full, EINVAL);
    }
    // Should the file be swapped for a link meanwhile, unlinkat removes the
    // link itself, never what it points to.
    if (::unlinkat(handle_->fd, leaf.c_str(), 0) != 0) return SystemFailure("remove file", full, errno);
    return {};
}

// A folder with content fails with ENOTEMPTY from the system. Only a link is checked beforehand,
// to give it the link error instead of a bare ENOTDIR.
Result<void> Folder::RemoveEmptyFolder(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("remove folder", full);
    const std::string leaf(name);
    if (KindAt(handle_->fd, leaf.c_str()) == EntryKind::Link) return LinkFailure("remove folder", full);
    // rmdir never follows a link: one put there meanwhile fails with ENOTDIR.
    if (::unlinkat(handle_->fd, leaf.c_str(), AT_REMOVEDIR) != 0) return SystemFailure("remove folder", full, errno);
    return {};
}

}  // namespace lumora::platform
