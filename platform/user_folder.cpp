/*
 * Walks a relative path one element at a time, each opened from the folder opened before it; a
 * second function adds a search for links in the finished folder.
 */
#include "platform/user_folder.h"

#include <optional>
#include <string>

#include "base/format.h"
#include "base/winpath.h"

namespace lumora::platform {

Result<Folder> OpenUserFolder(std::string_view base, std::string_view relative, bool create, unsigned mode) {
    // The base itself is made by name, as the system would make it.
    if (create && !base.empty()) (void)MakeFolders(base, mode);
    Folder folder = TRY(Folder::OpenBase(base.empty() ? std::string_view(".") : base));
    size_t i = 0;
    // With "a/b", end stops at 1 and then 3, and i becomes 2 and then 4, past the size of 3; an
    // empty path yields one empty element and so the base itself.
    while (i <= relative.size()) {
        size_t end = i;
        while (end < relative.size() && !winpath::IsSeparator(relative[end])) ++end;
        const std::string_view element = relative.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (create) (void)TRY(folder.MakeFolder(element, mode));
        folder = TRY(folder.Open(element));
    }
    return folder;
}

Result<std::string> PrepareUserFolder(std::string_view base, std::string_view relative) {
    const Folder folder = TRY(OpenUserFolder(base, relative, /*create=*/true));
    const std::optional<std::string> link = TRY(FindLinkAtOrBelow(folder.Name()));
    if (link) return Fail(Sprintf("failed to use folder %s: %s is a link", folder.Name(), *link), ErrorCondition::Link, *link);
    return folder.Name();
}

}  // namespace lumora::platform
