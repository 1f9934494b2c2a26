// Which earlier install folder may be replaced as a whole and so deleted:
// only one that holds nothing but the product's own files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/rollback.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::platform::NativePath;
using lumora::platform::PathState;
using lumora::platform::QueryPath;
using Files = std::map<std::string, std::string>;  // relative name ("a/b", "dir/" for an empty folder) -> content

// The payload archive's entry names.
const std::vector<std::string> kEntries = {"core/", "core/lumoraCore.exe", "Lumora.exe", "lumora-uninstaller.exe",
                                           "lumora-updater.exe"};

// Plant and Snapshot are inverses: what Plant builds from a map, Snapshot reads back as an equal
// map, and the test's unchanged-disk check rests on that. It holds only if an empty folder's name
// ends in "/" and its content is "", since Plant drops the content of such an entry.
void Plant(const fs::path& root, const Files& files) {
    for (const auto& [name, content] : files) {
        if (name.ends_with('/'))
            fs::create_directories(root / name);
        else
            lumora::testing::WriteFile(root / name, content);
    }
}

// Every file (and empty folder) below `root`; a plain file at `root` itself
// is the name "".
Files Snapshot(const fs::path& root) {
    Files files;
    if (fs::is_regular_file(root)) {
        files[""] = lumora::testing::ReadFile(root);
        return files;
    }
    // A missing root gives an empty map, just as an empty folder does, so a caller that must tell
    // the two apart has to ask for the path's state as well.
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The generic form has forward slashes on Windows too, so the names compare equal to the
        // keys written in the cases.
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            // A folder with something in it is implied by its contents: "core/lumoraCore.exe"
            // yields no "core/" entry. Recording "core/" too would make the snapshot differ from
            // the planted map.
            if (fs::is_empty(entry.path())) files[name + "/"] = "";
        } else {
            files[name] = lumora::testing::ReadFile(entry.path());
        }
    }
    return files;
}

#ifdef _WIN32
// A drive root of its own is not to be had under Wine: the machine's C:\.
const std::string kDriveRoot = "C:\\";
constexpr bool kOwnDriveRoot = false;
#else
const std::string kDriveRoot = "D:\\";
constexpr bool kOwnDriveRoot = true;
#endif

TEST(Rollback, OnlyTheProductsOwnFolderMayBeReplaced) {
    enum Kind { kAbsent, kFolder, kPlainFile };
    const Files earlier = {{"core/lumoraCore.exe", "old"}, {"Lumora.exe", "old"}, {"lumora-uninstaller.exe", "old"}};
    // Takes the first map by value, so `earlier` stays as it is for the later cases. On a name in
    // both maps insert keeps the first one's content.
    auto with = [](Files files, const Files& more) {
        files.insert(more.begin(), more.end());
        return files;
    };
    const struct {
        const char* what;
        std::string folder;  // below the sandbox's root, or absolute
        Kind kind;
        // For a plain file the content stands under the name ""; for an absent folder this stays
        // empty.
        Files prior;
        // The answer expected from HoldsOnlyProduct: true for an empty folder, but false for an
        // absent one.
        bool onlyProduct;
    } cases[] = {
        {"absent folder", "Lumora", kAbsent, {}, false},
        {"empty folder", "Lumora", kFolder, {}, true},
        {"an earlier install", "Lumora", kFolder, earlier, true},
        {"an earlier install named with a trailing separator", "Lumora\\", kFolder, earlier, true},
        {"an earlier install in other letter case", "Lumora", kFolder,
         {{"CORE/LumoraCore.EXE", "old"}, {"LUMORA.exe", "old"}}, true},
        {"an earlier install with the installer's reserved files", "Lumora", kFolder,
         with(earlier, {{".lumora-install.json", "{}"}}), true},
        {"an earlier install plus a user's file", "Lumora", kFolder, with(earlier, {{"core/my-notes.txt", "mine"}}),
         false},
        {"an earlier install plus a user's folder", "Lumora", kFolder, with(earlier, {{"saves/", ""}}), false},
        {"a product file name used by a folder", "Lumora", kFolder, {{"Lumora.exe/inner.txt", "mine"}}, false},
        {"a drive root", kDriveRoot, kFolder, {{"lumora-rollback-test/notes.txt", "mine"}}, false},
        {"a plain file at the path", "Lumora", kPlainFile, {{"", "user data"}}, false},
        {"a folder of other programs", "Program Files", kFolder,
         {{"Other App/app.exe", "other"}, {"Common Files/shared.dll", "other"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lumora::testing::ScopedSandbox sandbox;
        const std::string folder =
            lumora::winpath::IsAbsolute(c.folder) ? c.folder : lumora::winpath::Join(sandbox.EngineRoot(), c.folder);
        const fs::path path = NativePath(folder);
        // False only for the drive root case on Windows, where the folder also holds files the
        // test did not plant.
        const bool ownFolder = folder != kDriveRoot || kOwnDriveRoot;
        if (c.kind == kPlainFile) lumora::testing::WriteFile(path, c.prior.at(""));
        if (c.kind == kFolder) {
            // Made before planting, because an empty `prior` plants nothing and the empty folder
            // case still needs its folder.
            fs::create_directories(path);
            Plant(path, c.prior);
        }

        EXPECT_EQ(lumora::HoldsOnlyProduct(folder, kEntries), c.onlyProduct);
        // Judging changes nothing.
        if (ownFolder) {
            EXPECT_EQ(Snapshot(path), c.prior);
        } else {
            // A snapshot of the whole drive could not equal `prior`, so only the planted files are
            // compared.
            for (const auto& [name, content] : c.prior) EXPECT_EQ(lumora::testing::ReadFile(path / name), content);
            // This folder lies outside the sandbox, so it is removed by hand. Anything a drive
            // root case plants must be below it, or it would stay on the machine's drive.
            fs::remove_all(path / "lumora-rollback-test");
        }
        // Catches what the snapshots cannot: an absent folder created, or an empty one deleted, by
        // the judging.
        EXPECT_EQ(QueryPath(folder), c.kind == kAbsent ? PathState::Missing : PathState::Exists);
    }
}

}  // namespace
