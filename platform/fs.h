#pragma once
// The file system, by the engine's (Windows-style) names, with Windows
// semantics on both builds (see platform/env.h for how the host build maps
// such names into its sandbox). One implementation per OS: fs_windows.cpp,
// fs_posix.cpp.
//
// Errors read "failed to <action> <name>: <the system's reason>", the
// reason in the system's words (platform/oserror.h).
//
// Two kinds of operation:
// - By name: each call resolves its name anew, following links on the way
//   as the system does. For names nobody else can change.
// - No following: through a Folder, or the functions below that take a root
//   and a path relative to it. Nothing is read, written, moved or deleted
//   through a link at or below the root: a symbolic link, a junction or any
//   other reparse point there fails the operation. The folders above the root
//   are not judged. Check and use act on the same object: POSIX opens every
//   element with O_NOFOLLOW relative to the folder descriptor before it and
//   acts with the *at calls; Windows opens every element relative to the
//   handle before it without following reparse points, checks the handle's
//   attributes and that its final path is where the name says, and acts
//   through the handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/rights.h"

namespace lumora::platform {

// ---------------------------------------------------------------------------
// Attributes

// What is at a name itself, never following a link there (the folders above
// it are followed).
enum class EntryKind {
    Missing,  // the system answered that nothing is there
    File,     // a regular file
    Folder,   // a folder
    Link,     // a symbolic link, a junction or any other reparse point
    Other,    // a device, pipe or socket
    Unknown,  // the question failed for another reason (access denied, ...)
};
EntryKind QueryEntry(std::string_view name);

// What an attribute query says about a name (a link counts as there).
enum class PathState {
    Missing,  // the system answered that it does not exist
    Exists,   // a file, a folder or a link is there
    Unknown,  // the query failed for another reason (access denied, ...)
};
PathState QueryPath(std::string_view name);

// The absolute, cleaned form of a name, relative ones taken against the
// current folder (GetFullPathNameW on Windows).
Result<std::string> FullPath(std::string_view name);

// ---------------------------------------------------------------------------
// By name

// Renames a file or folder. Fails, replacing nothing, when `to` exists (on
// Linux rename(2) would silently replace an empty folder).
Result<void> RenameNoReplace(std::string_view from, std::string_view to);

// Deletes a file or a folder with all its content, never descending through
// a link (a link is deleted, not what it points to). Best effort: what
// cannot be deleted stays, and the first failure is returned.
Result<void> RemoveAll(std::string_view name);

// Creates a folder and every missing parent, with the permission bits
// `mode` where the system has them (less the process's umask). The
// outermost folder it makes gets the rights `outermost`, given as it is
// made; the others inherit from it. A folder that is already there is
// success; a file in the way is an error.
Result<void> MakeFolders(std::string_view name, unsigned mode = 0755, Rights outermost = Rights::Inherited);

// One folder entry as the listing reports it: its own details, not those of
// a link's target; a sub-folder has the size the system reports for it.
struct FolderEntry {
    std::string Name;
    std::chrono::sys_time<std::chrono::nanoseconds> Modified;
    int64_t Size = 0;
};

struct FolderListing {
    // In the order the system lists them, without "." and "..". An entry
    // whose details cannot be had (removed meanwhile) is left out.
    std::vector<FolderEntry> Entries;
    // Set when the listing failed or stopped early; Entries then holds what
    // was listed before.
    std::optional<Error> Failure;
};
FolderListing ListFolder(std::string_view name);

// ---------------------------------------------------------------------------
// The streamed writer

// A file open for writing, closed on every way out. Made by Create (by
// name: created if missing, truncated to zero length if present) or by
// Folder::CreateNewFile (a new file, never following a link). Permission bits
// 0666 (rw-rw-rw-, unless CreateNewFile is given others) where the system has
// them, less the umask.
class FileWriter {
public:
    static Result<FileWriter> Create(std::string_view name);

    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes the file, keeping it

    // Writes all of `bytes` at the end of what was written so far.
    Result<void> Write(std::span<const std::byte> bytes);
    // Writes all of `bytes` at `offset` in the file. Several threads may
    // write disjoint ranges of one file at once; a Write after it goes to an
    // unspecified place.
    Result<void> WriteAt(std::span<const std::byte> bytes, uint64_t offset);
    // Starts writing what was written so far (with a length: the `length`
    // bytes at `offset`) to the disk without waiting for it (nothing where
    // the system has no such call); best effort.
    void StartFlush(uint64_t offset = 0, uint64_t length = 0);
    // Waits until the data written so far is on the disk, so that a power
    // cut keeps it.
    Result<void> Flush();
    // Closes the file; a failure means the data may not have been kept.
    Result<void> Close();
    // Closes the file if it is open and deletes it; best effort. A file made
    // through a Folder is deleted there, without following links.
    void Discard();

    const std::string& Name() const { return name_; }

private:
    friend class Folder;
    struct Place;  // the folder a file made through a Folder lies in
    FileWriter(std::string name, std::intptr_t handle, std::shared_ptr<const Place> place = nullptr);
    void CloseQuietly();

    std::string name_;                   // the engine's name for the file
    std::intptr_t handle_ = -1;          // -1: closed
    std::shared_ptr<const Place> place_;
};

// ---------------------------------------------------------------------------
// No following

// One entry of a folder listed without following links, with its own
// details (never a link's target's) as the listing reports them.
struct FolderChild {
    std::string Name;
    EntryKind Kind = EntryKind::Unknown;
    std::chrono::sys_time<std::chrono::nanoseconds> Modified{};
    int64_t Size = 0;
};

// A folder held open, reached from a root without passing a link at or
// below the root. Names given to its operations are one element (no
// separator) unless said otherwise, and act on entries of this very folder
// whatever is renamed meanwhile along the path to it. Copies share the
// system's handle; usable from several threads at once.
class Folder {
public:
    // Opens `root`, which must be a folder and not itself a link; the
    // folders above it are not judged.
    static Result<Folder> OpenRoot(std::string_view root);

    // Opens the folder `base` by name, following links all the way: for a
    // base whose own place is the system's to say (the user's application
    // data folder), below which nothing may be a link.
    static Result<Folder> OpenBase(std::string_view base);

    // The folder at `relative` below this one ("/" or "\" between elements;
    // "" or "." is this folder), passing no link on the way.
    Result<Folder> Open(std::string_view relative) const;

    // Makes the folder `name` here, with `mode` where the system has
    // permission bits (less the umask) and the rights `rights`, given as it
    // is made. True when it was made, false when a folder (not a link) was
    // already there, whose rights stay; anything else there fails.
    Result<bool> MakeFolder(std::string_view name, unsigned mode = 0755, Rights rights = Rights::Inherited) const;

    // Makes the new folder `name` here, with the rights `rights` given as it
    // is made, and returns it held open: a folder the caller may count as
    // its own. Fails when anything, a folder or a link included, already
    // has that name: a folder someone else made is never taken for one
    // made here.
    Result<Folder> MakeNewFolder(std::string_view name, Rights rights = Rights::Inherited) const;

    // Deletes the entry `name` here and, for a folder (never a link), all
    // its content, never descending through a link. Best effort: what
    // cannot be deleted stays, and the first failure is returned; nothing
    // there is success.
    Result<void> RemoveTree(std::string_view name) const;

    // What is at `name` here, never following a link.
    EntryKind Query(std::string_view name) const;

    // Every entry here, without "." and "..".
    Result<std::vector<FolderChild>> List() const;

    // Creates the new file `name` here with the rights `rights` and, where
    // the system has permission bits and the rights are inherited, `mode`
    // (less the umask); fails when anything, a dangling link included,
    // already has that name.
    Result<FileWriter> CreateNewFile(std::string_view name, Rights rights = Rights::Inherited,
                                     unsigned mode = 0666) const;

    // The whole content of the regular file `name` here (not a link). With
    // `singleLink`, a file that has other names too (hard links) is refused.
    Result<std::string> ReadFile(std::string_view name, bool singleLink = false) const;

    // Writes the file `name` here anew: created with `mode` if missing,
    // emptied if present. Appending adds `bytes` at its end in one write.
    // Both refuse a link, anything but a regular file, and a file with more
    // than one name: a hard link is another way into someone else's file.
    Result<void> WriteFile(std::string_view name, std::string_view bytes, unsigned mode) const;
    Result<void> AppendFile(std::string_view name, std::string_view bytes, unsigned mode) const;
    // The file `name` here, checked as AppendFile checks it, held open for
    // appending: each Write adds its bytes at the end of the file as it is
    // at that moment, whoever else appends. Closing keeps the file.
    Result<FileWriter> OpenToAppend(std::string_view name, unsigned mode) const;

    // Renames the file or folder `from` here (not a link) to `to` here. With
    // replace false, fails when anything has the name `to`; with replace
    // true, a file there is replaced in one step, a folder or link fails.
    Result<void> Rename(std::string_view from, std::string_view to, bool replace = false) const;

    // Writes `bytes` as the whole new content of the file `name` here, so that
    // a power cut at any moment leaves the old content or the new: into the
    // new file `temp` beside it (one left there before is deleted first),
    // made with `rights` and `mode` as CreateNewFile makes it, and flushed,
    // then renamed over `name` and this folder flushed. A link at either name
    // fails.
    Result<void> ReplaceFile(std::string_view name, std::string_view temp, std::string_view bytes,
                             Rights rights = Rights::Inherited, unsigned mode = 0666) const;

    // Waits until this folder's entries (files made, renamed or deleted here)
    // are on the disk. A file system that cannot flush a folder on its own
    // (it keeps entries with the files' own flush) counts as done.
    Result<void> Flush() const;

    // Opens the regular file `name` here (not a link) and waits until its
    // data is on the disk.
    Result<void> FlushFile(std::string_view name) const;

    // Deletes the regular file `name` here; fails for a link or a folder.
    Result<void> RemoveFile(std::string_view name) const;

    // Deletes the folder `name` here when it is empty and not a link.
    Result<void> RemoveEmptyFolder(std::string_view name) const;

    // The engine's name for this folder, for messages and for joining.
    const std::string& Name() const;
    // The engine's name for an entry of this folder.
    std::string ChildName(std::string_view name) const;

    struct Handle;  // the OS's handle

private:
    explicit Folder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
    // A folder by name, following links all the way: the folders above a
    // root are not judged.
    static Result<Folder> OpenFollowing(std::string_view name);
    // The folder `name` here, not a link.
    Result<Folder> OpenChild(std::string_view name) const;
    // Rename's work, per OS; its errors name both names.
    Result<void> RenameChild(std::string_view from, std::string_view to, bool replace) const;

    std::shared_ptr<const Handle> handle_;

    friend Result<void> RemoveEmptyFolderNoFollow(std::string_view root, std::string_view relative);
    friend Result<std::optional<std::string>> FindLinkAtOrBelow(std::string_view folder);
};

// Removes the regular file at root + "\" + relative ("/" or "\" between
// elements) only when neither root, nor any folder on the way, nor the file
// itself is a link. Fails otherwise, and for a folder.
Result<void> RemoveFileNoFollow(std::string_view root, std::string_view relative);

// Removes the folder at root + "\" + relative only when it is empty and no
// element on the way (root included) is a link. A relative of "." or ""
// means the root itself.
Result<void> RemoveEmptyFolderNoFollow(std::string_view root, std::string_view relative);

// The first link at or below `folder`, never descending through one: its
// engine name, or nothing when there is none (or no such folder). Fails when
// a folder on the way cannot be listed.
Result<std::optional<std::string>> FindLinkAtOrBelow(std::string_view folder);

}  // namespace lumora::platform
