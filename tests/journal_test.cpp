// What the next run does with what a killed install left beside its folder:
// with a journal it finishes the install, without one it throws the new
// tree away. A journal or new tree that accounts other than administrators
// could have written is never followed: what it says would become the
// Uninstall key and the install an administrator later runs.
#include "installer/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/winpath.h"
#include "installer/logger.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "tests/support/fake_shell.h"
#include "tests/support/install_fixture.h"
#include "tests/support/links.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/rights.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::kUninstallKey;

constexpr char kProduct[] = "Lumora";

class Recovery : public testing::InstallFixture {
protected:
    void SetUp() override { (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey); }
    void TearDown() override { (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey); }

    std::string Installed() const { return Folder("Apps\\Lumora"); }
    fs::path Native(std::string_view suffix = "") const {
        return platform::NativePath(Installed() + std::string(suffix));
    }
    void WriteJournal(std::string_view installLocation) const {
        Journal journal{kProduct, {}};
        journal.Info.DisplayName = "Lumora";
        journal.Info.InstallLocation = std::string(installLocation);
        journal.Info.UninstallString = "\"" + winpath::Join(installLocation, "lumora-uninstaller.exe") + "\"";
        testing::WriteFile(Native(".lumora-journal"), SerializeJournal(journal));
    }

    Logger log_{Folder("recovery.log"), LogLevel::Info};
    std::string LogText() const { return testing::ReadFile(platform::NativePath(log_.GetLogFile())); }
};

TEST_F(Recovery, FinishesWhatAJournalOfItsOwnSaysAndNothingElse) {
    // What a kill left, planted after the earlier install ("old") stands.
    enum class Outcome { Forward, Back };
    struct Case {
        const char* what;
        std::function<void()> plant;
        Outcome outcome;
        const char* logged;
    };
    const auto newTree = [&] { testing::WriteFile(Native(".lumora-new") / "a.txt", "new"); };
    const auto journal = [&] { WriteJournal(Installed()); };
    const Case cases[] = {
        {"killed before the swap", [&] {
             newTree();
             journal();
         }, Outcome::Forward,
         "finished an interrupted install"},
        {"killed between the renames",
         [&] {
             newTree();
             journal();
             fs::rename(Native(), Native(".lumora-old"));
         },
         Outcome::Forward, "finished an interrupted install"},
        {"killed before the journal", newTree, Outcome::Back, "left by an interrupted install"},
        {"a journal for another folder",
         [&] {
             newTree();
             WriteJournal(Folder("Elsewhere\\Lumora"));
         },
         Outcome::Back, "it is for another install"},
        {"a journal everyone may change",
         [&] {
             newTree();
             journal();
             ASSERT_TRUE(testing::LetEveryoneChange(Native(".lumora-journal")));
         },
         Outcome::Back, "accounts other than administrators may have changed it"},
        {"a new tree everyone may change",
         [&] {
             newTree();
             journal();
             ASSERT_TRUE(testing::LetEveryoneChange(Native(".lumora-new")));
         },
         Outcome::Back, "accounts other than administrators may have changed it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Native().parent_path());
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        testing::WriteFile(Native() / "a.txt", "old");
        c.plant();
        const std::string logBefore = LogText();

        RecoverInstall(kProduct, Installed(), log_);

        // Only the install folder is left, with the new tree or the old.
        EXPECT_EQ(testing::TreeOf(Native().parent_path()),
                  (testing::Tree{{"Lumora", "<folder>"},
                                 {"Lumora/a.txt", c.outcome == Outcome::Forward ? "new" : "old"}}));
        EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"),
                  c.outcome == Outcome::Forward ? Installed() : "<no key>");
        const std::string log = LogText().substr(logBefore.size());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// The uninstaller runs from inside the install folder and may not move it:
// with the folder still there, a journal and its new tree are thrown away
// and the earlier install stays as the one to uninstall, its key untouched.
// Once the folder has gone aside (killed between the renames) the only way
// is forward, which moves no folder the uninstaller runs from.
TEST_F(Recovery, WithoutMovingTheFolderAJournalBeforeTheSwapGoesBack) {
    struct Case {
        const char* what;
        bool folderAside;
        const char* left;  // the content of a.txt afterwards
        const char* key;   // the key's DisplayName afterwards: the earlier install's or the journal's
        const char* logged;
    };
    const Case cases[] = {
        {"killed before the swap", false, "old", "earlier", "left by an interrupted install"},
        {"killed between the renames", true, "new", "Lumora", "finished an interrupted install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Native().parent_path());
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        testing::WriteFile(Native() / "a.txt", "old");
        // The earlier install's key, told apart from the journal's by its
        // display name.
        {
            auto key = platform::RegKey::Create(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeySetValue);
            ASSERT_TRUE(key && key->SetString("InstallLocation", Installed()) &&
                        key->SetString("DisplayName", "earlier"));
        }
        testing::WriteFile(Native(".lumora-new") / "a.txt", "new");
        WriteJournal(Installed());
        if (c.folderAside) fs::rename(Native(), Native(".lumora-old"));
        const std::string logBefore = LogText();

        RecoverInstall(kProduct, Installed(), log_, /*mayMoveFolder=*/false);

        EXPECT_EQ(testing::TreeOf(Native().parent_path()),
                  (testing::Tree{{"Lumora", "<folder>"}, {"Lumora/a.txt", c.left}}));
        EXPECT_EQ(testing::RegString(kUninstallKey, "DisplayName"), c.key);
        EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), Installed());
        const std::string log = LogText().substr(logBefore.size());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// A tree beside the folder is removed through the folder above it, never
// through a link: one planted under the new tree's name goes as a link, and
// what it points to stays whole.
TEST_F(Recovery, ALinkAtTheNewTreesNameIsRemovedAsALink) {
    testing::ScopedLinks links;
    if (!links.Supported()) GTEST_SKIP() << "no symbolic links here";
    const fs::path elsewhere = platform::NativePath(Folder("Elsewhere"));
    testing::WriteFile(elsewhere / "victim.txt", "someone else's");
    testing::WriteFile(Native() / "a.txt", "old");
    ASSERT_TRUE(links.Make(elsewhere, Native(".lumora-new")));

    RecoverInstall(kProduct, Installed(), log_);

    EXPECT_EQ(testing::TreeOf(elsewhere), (testing::Tree{{"victim.txt", "someone else's"}}));
    EXPECT_EQ(testing::ReadFile(Native() / "a.txt"), "old");
#ifndef _WIN32
    // Wine cannot delete its Unix link through a handle: there it stays.
    EXPECT_EQ(testing::TreeOf(Native().parent_path()), (testing::Tree{{"Lumora", "<folder>"}, {"Lumora/a.txt", "old"}}));
#endif
}

}  // namespace
}  // namespace lumora
