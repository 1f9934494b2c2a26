#include "installer/rollback.h"

#include <algorithm>
#include <vector>

#include "base/casefold.h"
#include "installer/install_record.h"
#include "platform/fs.h"

namespace lumora {

namespace {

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

}  // namespace

bool HoldsOnlyProduct(std::string_view folder, std::span<const std::string> productEntries) {
    const ProductNames names = productNames(productEntries);
    auto root = platform::Folder::OpenRoot(folder);
    if (!root) return false;
    struct Pending {
        platform::Folder folder;
        std::string relative;  // "/" between elements, "" for the root
    };
    std::vector<Pending> pending{{*root, ""}};
    while (!pending.empty()) {
        const Pending current = std::move(pending.back());
        pending.pop_back();
        auto children = current.folder.List();
        if (!children) return false;
        for (const platform::FolderChild& child : *children) {
            const std::string name = current.relative.empty() ? child.Name : current.relative + "/" + child.Name;
            if (child.Kind == platform::EntryKind::File && IsReservedName(child.Name)) continue;
            switch (child.Kind) {
                case platform::EntryKind::File:
                    if (!ProductNames::contains(names.files, name)) return false;
                    break;
                case platform::EntryKind::Folder: {
                    if (!ProductNames::contains(names.folders, name)) return false;
                    auto below = current.folder.Open(child.Name);
                    if (!below) return false;
                    pending.push_back({std::move(*below), name});
                    break;
                }
                default:
                    return false;
            }
        }
    }
    return true;
}

}  // namespace lumora
