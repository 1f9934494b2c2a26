/*
 * Decides whether a folder text can serve as the install folder, and offers that decision as a
 * work item. CheckInstallPath splits off the drive or share root, tests each element below it,
 * then measures the longest path that the entries would give. The first problem found ends the
 * check with an error whose texts went through PrintableName. The work item only holds its inputs
 * and calls the same function when it is run.
 */
#include "installer/install_path.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/winpath.h"

namespace lumora {

namespace {

// UTF-16 units of UTF-8 text: one per character, two beyond the BMP.
size_t Utf16Length(std::string_view text) {
    size_t n = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Continuation bytes add nothing, so a character counts once, at its lead byte: E2 82 AC
        // gives 1 and F0 9F 98 80 gives 2.
        if ((u & 0xC0) != 0x80) ++n;  // not a continuation byte
        if (u >= 0xF0) ++n;           // a four-byte sequence: a surrogate pair
    }
    return n;
}

// The first element of `rest` ("\" between elements) that Windows cannot
// hold, with the reason; nothing when all can.
std::optional<std::string> BadElement(std::string_view rest) {
    size_t i = 0;
    // The bound is inclusive so that a trailing backslash yields a last, empty element: for
    // "Apps\" the second round starts at 5, the size, and tests "". After the last element i is
    // size + 1, which ends the loop.
    while (i <= rest.size()) {
        size_t end = rest.find('\\', i);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view element = rest.substr(i, end - i);
        if (const char* problem = winpath::ElementProblem(element))
            return Sprintf("its element \"%s\" is not a name Windows can hold (%s)", PrintableName(element), problem);
        i = end + 1;
    }
    return std::nullopt;
}

class CheckInstallFolderItem : public WorkItem {
public:
    CheckInstallFolderItem(std::string folder, std::vector<std::string> entries)
        : folder_(std::move(folder)), entries_(std::move(entries)) {}
    Result<void> Do() override { return CheckInstallPath(folder_, entries_); }
    // Do changes nothing, so there is nothing to undo.
    void Rollback() override {}
    FailureKind Kind() const override { return FailureKind::FolderUnusable; }

private:
    std::string folder_;
    std::vector<std::string> entries_;
};

}  // namespace

std::string PrintableName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // pass for control characters. As it is, UTF-8 sequences are copied unchanged, while a
        // line feed becomes \x0A.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

Result<void> CheckInstallPath(std::string_view folder, std::span<const std::string> entries) {
    const auto refuse = [&](const std::string& why) {
        return Fail(Sprintf("refused install folder \"%s\": %s", PrintableName(folder), why), ErrorCondition::InvalidName,
                    PrintableName(folder));
    };
    std::string_view rest;
    // The size test comes first because three characters are read. Setting bit 0x20 folds the
    // letter's case, so "C" and "c" both pass.
    const bool drive = folder.size() >= 3 && ((folder[0] | 0x20) >= 'a' && (folder[0] | 0x20) <= 'z') &&
                       folder[1] == ':' && folder[2] == '\\';
    if (drive) {
        rest = folder.substr(3);
    } else if (folder.starts_with("\\\\")) {
        // "\\server\share\" and the folders below the share.
        const size_t server = folder.find('\\', 2);
        // A missing server separator is carried on as npos, so one test covers both. For
        // "\\srv\data\App" server is 5 and share is 10: "srv\data" is tested as two elements and
        // rest becomes "App".
        const size_t share = server == std::string_view::npos ? server : folder.find('\\', server + 1);
        if (share == std::string_view::npos) return refuse("it names no folder on a share (\\\\server\\share\\folder)");
        if (auto bad = BadElement(folder.substr(2, share - 2))) return refuse(*bad);
        rest = folder.substr(share + 1);
    } else {
        return refuse("it is not absolute (a drive letter and a backslash, or \\\\server\\share\\)");
    }
    // Must come before the element test, which would report the empty rest as a bad element
    // instead of as a root.
    if (rest.empty()) return refuse("it is the root of a drive or share");
    if (auto bad = BadElement(rest)) return refuse(*bad);

    // The deepest file must stay within the path limit once in place.
    size_t deepest = 0;
    for (const std::string& entry : entries) deepest = std::max(deepest, Utf16Length(winpath::Clean(entry)));
    // The extra 1 is the separator between folder and entry. With a folder of 7 units, an entry of
    // 251 gives 259 and passes, one of 252 is refused. Without entries the folder's own length is
    // what counts.
    const size_t length = Utf16Length(folder) + (deepest ? 1 + deepest : 0);
    if (length > kPathLimit)
        return refuse(Sprintf("its deepest file would have a path of %d characters, more than %d",
                              static_cast<int>(length), static_cast<int>(kPathLimit)));
    return {};
}

std::unique_ptr<WorkItem> CheckInstallFolder(std::string installFolder, std::vector<std::string> entries) {
    return std::make_unique<CheckInstallFolderItem>(std::move(installFolder), std::move(entries));
}

}  // namespace lumora
