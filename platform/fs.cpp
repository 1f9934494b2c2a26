// What the file system operations share on every OS: the writer's moves,
// and the no-follow operations built on Folder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/fs.h"

namespace lumora::platform {

namespace {

// The elements of a relative path, "/" or "\" between them; "" and "."
// elements vanish. Nothing for a path that is absolute or holds "..".
std::optional<std::vector<std::string_view>> Elements(std::string_view relative) {
    // Also turns away drive-relative names such as "C:x" and rooted ones such as "\x", which would
    // not stay below the folder they are joined to.
    if (winpath::VolumeNameLength(relative) > 0 || (!relative.empty() && winpath::IsSeparator(relative[0])))
        return std::nullopt;
    // The views point into the caller's text and are good only as long as it lives.
    std::vector<std::string_view> elements;
    size_t i = 0;
    // The bound includes size() so that the last element is taken too; "a\.\b" gives "a" and "b",
    // while "" gives one empty element, which is dropped.
    while (i <= relative.size()) {
        size_t end = i;
        while (end < relative.size() && !winpath::IsSeparator(relative[end])) ++end;
        const std::string_view element = relative.substr(i, end - i);
        if (element == "..") return std::nullopt;
        if (!element.empty() && element != ".") elements.push_back(element);
        i = end + 1;
    }
    return elements;
}

std::unexpected<Error> BadRelative(std::string_view action, std::string_view root, std::string_view relative) {
    return Fail(Sprintf("failed to %s %s: %s does not name a place below it", action, root, relative));
}

// The folder that holds the last element of `relative` below `root`, and
// that element; fails for a relative path with no element.
struct Parent {
    Folder folder;
    std::string leaf;
};
// For "a\b\c" this opens the root, then "a", then "b", and hands back "c" unopened, so the
// caller's own operation on the leaf must refuse a link there.
Result<Parent> OpenParent(std::string_view action, std::string_view root, std::string_view relative) {
    const auto elements = Elements(relative);
    if (!elements || elements->empty()) return BadRelative(action, root, relative);
    Folder folder = TRY(Folder::OpenRoot(root));
    for (size_t i = 0; i + 1 < elements->size(); ++i) folder = TRY(folder.Open((*elements)[i]));
    return Parent{std::move(folder), std::string(elements->back())};
}

}  // namespace

FileWriter::FileWriter(std::string name, std::intptr_t handle, std::shared_ptr<const Place> place)
    : name_(std::move(name)), handle_(handle), place_(std::move(place)) {}

// The source's handle becomes -1, so its destructor does not close the file that now belongs to
// this object.
FileWriter::FileWriter(FileWriter&& other) noexcept
    : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, -1)), place_(std::move(other.place_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        // The file held until now is closed and kept, not deleted, before the other's handle takes
        // its place.
        CloseQuietly();
        name_ = std::move(other.name_);
        handle_ = std::exchange(other.handle_, -1);
        place_ = std::move(other.place_);
    }
    return *this;
}

FileWriter::~FileWriter() { CloseQuietly(); }

// For "C:\a\b", "C:\a" is opened following links, and only "b" goes through OpenChild, which
// refuses one.
Result<Folder> Folder::OpenRoot(std::string_view root) {
    const std::string clean = winpath::Clean(root);
    const std::string above = winpath::Dir(clean);
    const std::string leaf = winpath::Base(clean);
    // A volume's root has nothing above it to be judged by.
    if (above == clean || leaf == "..") return OpenFollowing(clean);
    return TRY(OpenFollowing(above)).OpenChild(leaf);
}

Result<Folder> Folder::Open(std::string_view relative) const {
    const auto elements = Elements(relative);
    if (!elements) return BadRelative("open folder", Name(), relative);
    // The copy shares this folder's handle; with no elements it is returned as it is.
    Folder folder = *this;
    for (std::string_view element : *elements) folder = TRY(folder.OpenChild(element));
    return folder;
}

Result<void> Folder::Rename(std::string_view from, std::string_view to, bool replace) const {
    // The message names both; the file the trouble concerns is the one moved.
    Result<void> renamed = RenameChild(from, to, replace);
    // Only an error that carries a condition is rebuilt, to attach the name of the moved entry;
    // others pass through unchanged.
    if (!renamed && renamed.error().Condition() != ErrorCondition::None)
        return Fail(renamed.error().Message(), renamed.error().Condition(), ChildName(from));
    return renamed;
}

Result<void> Folder::ReplaceFile(std::string_view name, std::string_view temp, std::string_view bytes,
                                 Rights rights, unsigned mode) const {
    // Only a regular file left at `temp` is cleared away. A link or folder there stays and makes
    // CreateNewFile fail.
    if (Query(temp) == EntryKind::File) TRY(RemoveFile(temp));
    FileWriter file = TRY(CreateNewFile(temp, rights, mode));
    Result<void> written = file.Write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    // Each step runs only if the one before succeeded. The data must reach the disk before the
    // rename, or a power cut could leave `name` pointing at incomplete content.
    if (written) written = file.Flush();
    if (written) written = file.Close();
    if (written) written = Rename(temp, name, /*replace=*/true);
    if (!written) {
        // After a failed rename the file is already closed, but Discard still deletes it, so
        // `temp` does not stay behind.
        file.Discard();
        return written;
    }
    // A failure here is reported although `name` already has the new content; only its lasting
    // through a power cut is in doubt.
    return Flush();
}

Result<void> Folder::AppendFile(std::string_view name, std::string_view bytes, unsigned mode) const {
    FileWriter file = TRY(OpenToAppend(name, mode));
    // On failure the writer's destructor closes the file, and whatever was appended stays in it.
    TRY(file.Write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
    return file.Close();
}

Result<void> RemoveFileNoFollow(std::string_view root, std::string_view relative) {
    const Parent parent = TRY(OpenParent("remove file", root, relative));
    return parent.folder.RemoveFile(parent.leaf);
}

Result<void> RemoveEmptyFolderNoFollow(std::string_view root, std::string_view relative) {
    const auto elements = Elements(relative);
    if (!elements) return BadRelative("remove folder", root, relative);
    // Unlike for a file, an empty list of elements is valid here, so OpenParent, which refuses it,
    // cannot serve this case.
    if (elements->empty()) {
        // The root itself, from the folder above it.
        const std::string clean = winpath::Clean(root);
        const std::string above = winpath::Dir(clean);
        if (above == clean) return Fail(Sprintf("failed to remove folder %s: it is the root of its volume", clean));
        // The folder above is opened following links, while the root itself is still refused if it
        // is a link.
        return TRY(Folder::OpenFollowing(above)).RemoveEmptyFolder(winpath::Base(clean));
    }
    const Parent parent = TRY(OpenParent("remove folder", root, relative));
    return parent.folder.RemoveEmptyFolder(parent.leaf);
}

Result<std::optional<std::string>> FindLinkAtOrBelow(std::string_view folder) {
    // An Unknown answer goes on like Folder, leaving it to OpenRoot to succeed or give the
    // system's reason.
    switch (QueryEntry(folder)) {
        case EntryKind::Link:
            return std::optional<std::string>(winpath::Clean(folder));
        case EntryKind::Missing:
        case EntryKind::File:
        case EntryKind::Other:
            return std::optional<std::string>();
        default:
            break;
    }
    // Depth first without recursion, since a hostile tree may be deep; a
    // folder waiting to be listed keeps only its parent open.
    struct Pending {
        Folder parent;
        std::string name;
    };
    std::vector<Pending> pending;
    // Opening does not rely on the query above: a folder swapped for a link since then fails here
    // instead of being followed.
    std::optional<Folder> current = TRY(Folder::OpenRoot(folder));
    for (;;) {
        for (const FolderChild& child : TRY(current->List())) {
            switch (child.Kind) {
                case EntryKind::Link:
                    return std::optional<std::string>(current->ChildName(child.Name));
                case EntryKind::Folder:
                    // The copy shares the open handle, so a thousand sub-folders waiting here hold
                    // one parent handle between them, not a thousand of their own.
                    pending.push_back({*current, child.Name});
                    break;
                // Skipping such an entry could report "no link" for a tree that has one.
                case EntryKind::Unknown:
                    return Fail(Sprintf("failed to examine %s: what it is cannot be told",
                                        current->ChildName(child.Name)));
                default:
                    break;
            }
        }
        if (pending.empty()) break;
        // The newest entry comes first: with "a" and "b" listed in that order, all of "b" is
        // searched before "a".
        Pending next = std::move(pending.back());
        pending.pop_back();
        // OpenChild refuses a link, so a folder replaced by one since it was listed ends the
        // search with an error.
        current = TRY(next.parent.OpenChild(next.name));
    }
    return std::optional<std::string>();
}

}  // namespace lumora::platform
