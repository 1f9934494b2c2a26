// Setting the install folder aside, restoring it after a failed extraction
// and deleting it after a successful one; only the product's own files may
// ever be set aside and so deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/rollback.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/fake_clock.h"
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
const Files kProduct = {{"core/lumoraCore.exe", "new"},
                        {"Lumora.exe", "new"},
                        {"lumora-uninstaller.exe", "new"},
                        {"lumora-updater.exe", "new"}};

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
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            if (fs::is_empty(entry.path())) files[name + "/"] = "";
        } else {
            files[name] = lumora::testing::ReadFile(entry.path());
        }
    }
    return files;
}

// What the extraction does to the folder: all product files, or a failure
// after the first one. Fails, too, when the folder cannot be made.
bool Extract(const std::string& folder, bool fail) {
    const fs::path root = NativePath(folder);
    std::error_code ec;
    fs::create_directories(root / "core", ec);
    if (ec) return false;
    if (fail) {
        lumora::testing::WriteFile(root / "core/lumoraCore.exe", "partial");
        return false;
    }
    Plant(root, kProduct);
    return true;
}

// Backup folders left beside the install folder.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    const fs::path path = NativePath(folder);
    const std::string prefix = path.filename().string() + ".backup_";
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
    return names;
}

#ifdef _WIN32
// A drive root of its own is not to be had under Wine: the machine's C:\.
const std::string kDriveRoot = "C:\\";
constexpr bool kOwnDriveRoot = false;
#else
const std::string kDriveRoot = "D:\\";
constexpr bool kOwnDriveRoot = true;
#endif

TEST(Rollback, OnlyTheProductsOwnFolderIsSetAsideAndDeleted) {
    enum Kind { kAbsent, kFolder, kPlainFile };
    const Files earlier = {{"core/lumoraCore.exe", "old"}, {"Lumora.exe", "old"}, {"lumora-uninstaller.exe", "old"}};
    auto with = [](Files files, const Files& more) {
        files.insert(more.begin(), more.end());
        return files;
    };
    const struct {
        const char* what;
        std::string folder;  // below the sandbox's root, or absolute
        Kind kind;
        Files prior;
        bool setAside;
    } cases[] = {
        {"absent folder", "Lumora", kAbsent, {}, false},
        {"empty folder", "Lumora", kFolder, {}, true},
        {"an earlier install", "Lumora", kFolder, earlier, true},
        {"an earlier install in other letter case", "Lumora", kFolder,
         {{"CORE/LumoraCore.EXE", "old"}, {"LUMORA.exe", "old"}}, true},
        {"an earlier install plus a user's file", "Lumora", kFolder, with(earlier, {{"core/my-notes.txt", "mine"}}),
         false},
        {"an earlier install plus a user's folder", "Lumora", kFolder, with(earlier, {{"saves/", ""}}), false},
        {"a drive root", kDriveRoot, kFolder, {{"lumora-rollback-test/notes.txt", "mine"}}, false},
        {"a plain file at the path", "Lumora", kPlainFile, {{"", "user data"}}, false},
        {"a folder of other programs", "Program Files", kFolder,
         {{"Other App/app.exe", "other"}, {"Common Files/shared.dll", "other"}}, false},
    };
    for (const auto& c : cases) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fail ? ", failed extraction" : ", successful extraction"));
            lumora::testing::ScopedSandbox sandbox;
            const std::string folder = lumora::winpath::IsAbsolute(c.folder)
                                           ? c.folder
                                           : lumora::winpath::Join(sandbox.EngineRoot(), c.folder);
            const fs::path path = NativePath(folder);
            const bool ownFolder = folder != kDriveRoot || kOwnDriveRoot;
            if (c.kind == kPlainFile) lumora::testing::WriteFile(path, c.prior.at(""));
            if (c.kind == kFolder) {
                fs::create_directories(path);
                Plant(path, c.prior);
            }

            const std::string backup = lumora::BackupInstallDir(folder, kEntries);
            EXPECT_EQ(!backup.empty(), c.setAside) << backup;
            if (!backup.empty()) {
                EXPECT_EQ(QueryPath(folder), PathState::Missing);
                EXPECT_EQ(Snapshot(NativePath(backup)), c.prior);
            }

            const bool extracted = Extract(folder, fail);
            if (extracted)
                lumora::CommitInstall(backup);
            else
                lumora::RestoreBackup(backup, folder);

            Files want = c.prior;
            if (c.kind == kPlainFile) {
                EXPECT_FALSE(extracted);
            } else if (extracted) {
                if (c.setAside) want.clear();  // the earlier install went with the backup
                for (const auto& [name, content] : kProduct) want[name] = content;
            } else if (!c.setAside) {
                want["core/lumoraCore.exe"] = "partial";  // in place: what was written stays
            }
            if (ownFolder) {
                Files got = Snapshot(path);
                EXPECT_EQ(got, want);
            } else {
                for (const auto& [name, content] : want)
                    EXPECT_EQ(lumora::testing::ReadFile(path / name), content) << name;
            }
            EXPECT_EQ(QueryPath(folder), PathState::Exists);
            if (folder != kDriveRoot) {
                EXPECT_TRUE(Leftovers(folder).empty());
            }

            if (!ownFolder) {
                for (const auto& [name, content] : kProduct) fs::remove(path / name);
                fs::remove(path / "core");
                fs::remove_all(path / "lumora-rollback-test");
            }
        }
    }
}

TEST(Rollback, BackupIsASiblingNamedWithTheTimeOfDay) {
    lumora::testing::ScopedSandbox sandbox;
    lumora::testing::FakeClock clock(lumora::testing::LocalTimePoint(2026, 1, 27, 9, 30, 5));
    const std::string folder = lumora::winpath::Join(sandbox.EngineRoot(), "Apps\\Lumora");
    Plant(NativePath(folder), {{"Lumora.exe", "old"}});

    const std::string backup = lumora::BackupInstallDir(folder, kEntries);
    EXPECT_EQ(backup, folder + ".backup_093005");
    EXPECT_EQ(QueryPath(folder), PathState::Missing);
    EXPECT_EQ(Snapshot(NativePath(backup)), (Files{{"Lumora.exe", "old"}}));

    // Restoring replaces what the failed extraction left with the backup.
    Plant(NativePath(folder), {{"Lumora.exe", "partial"}, {"lumora-updater.exe", "partial"}});
    lumora::RestoreBackup(backup, folder);
    EXPECT_EQ(Snapshot(NativePath(folder)), (Files{{"Lumora.exe", "old"}}));
    EXPECT_EQ(QueryPath(backup), PathState::Missing);
}

// A leftover backup of an earlier run with the same time of day is never
// replaced (on Linux a plain rename would replace an empty folder): nothing is
// set aside and the install folder stays where it is.
TEST(Rollback, ExistingBackupNameIsNeverReplaced) {
    lumora::testing::ScopedSandbox sandbox;
    lumora::testing::FakeClock clock(lumora::testing::LocalTimePoint(2026, 1, 27, 23, 59, 59));
    const std::string folder = lumora::winpath::Join(sandbox.EngineRoot(), "Lumora");
    Plant(NativePath(folder), {{"Lumora.exe", "old"}});
    for (const Files& leftover : {Files{}, Files{{"Lumora.exe", "older"}}}) {
        fs::remove_all(NativePath(folder + ".backup_235959"));
        fs::create_directories(NativePath(folder + ".backup_235959"));
        Plant(NativePath(folder + ".backup_235959"), leftover);

        EXPECT_EQ(lumora::BackupInstallDir(folder, kEntries), "");
        EXPECT_EQ(Snapshot(NativePath(folder)), (Files{{"Lumora.exe", "old"}}));
        EXPECT_EQ(Snapshot(NativePath(folder + ".backup_235959")), leftover);
    }
}

TEST(Rollback, TrailingSeparatorSetsNothingAside) {
    lumora::testing::ScopedSandbox sandbox;
    const std::string folder = lumora::winpath::Join(sandbox.EngineRoot(), "Lumora") + "\\";
    Plant(NativePath(folder), {{"Lumora.exe", "old"}});
    // The backup name would lie inside the folder itself.
    EXPECT_EQ(lumora::BackupInstallDir(folder, kEntries), "");
    EXPECT_EQ(Snapshot(NativePath(folder)), (Files{{"Lumora.exe", "old"}}));
}

}  // namespace
