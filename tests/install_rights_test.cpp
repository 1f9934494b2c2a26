// Who may change what the install makes, and where it may install at all.
// The folders and files the install makes are administrators' to change, as
// in Program Files, whatever the folder above allows; a folder that others
// may change, or one below a folder that lets them replace it, is refused
// before anything is written; a folder someone else makes on the install's
// way is never taken for the install's own. The rights are read back as the
// system keeps them: on the host its modes, under Wine the descriptors Wine
// makes up from the Unix modes of the prefix's files (the rule itself over
// hand-made descriptors is the last test).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include "platform/rights_windows.h"
#include "tests/support/run_program.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/winpath.h"
#include "installer/install_record.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/rights.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/file_times.h"
#include "tests/support/install_fixture.h"
#include "tests/support/rights.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::FakeShell;
using testing::Progress;
using testing::kUninstallKey;

// Modes read the same on both builds: on Windows the Unix modes of Wine's
// files (real Windows has none, and those rows skip).
constexpr unsigned kEveryone = 0777;
constexpr unsigned kAddOnly = 01733;  // others may add entries, not remove another's

class InstallRights : public testing::InstallFixture {
protected:
    void SetUp() override {
#ifndef _WIN32
        // What the system gives a file by default on the host; only what the
        // install makes in a folder that was there is set apart from it.
        previousMask_ = ::umask(022);
#endif
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
    }
    void TearDown() override {
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
#ifndef _WIN32
        ::umask(previousMask_);
#endif
    }

public:  // for the rows
    fs::path Native(std::string_view rel) const { return platform::NativePath(Folder(rel)); }
    // A folder below the sandbox with `mode` (and with `nobody`, another
    // account's); false when this system cannot make one.
    bool Plant(std::string_view rel, unsigned mode, bool nobody = false) const {
        fs::create_directories(Native(rel));
        return testing::SetUnixMode(Native(rel), mode, nobody);
    }
    // Everything in the sandbox but the logs and the registry, which the
    // install writes whatever it does.
    testing::Tree Machine() const {
        testing::Tree tree = testing::TreeOf(sandbox_.Root());
        std::erase_if(tree, [](const auto& entry) {
            const std::string& name = entry.first;
            return name.starts_with("registry") || name.starts_with("Local") || name.find("/Local") != std::string::npos;
        });
        return tree;
    }

protected:
    // Installs into `folder` through the page's call.
    std::vector<std::string> Install(const std::string& folder, FakeShell::Exchange* out = nullptr) {
        FakeShell shell(EmbeddedPayload());
        shell.onEvent = onEvent_;
        auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
        if (out) *out = x;
        return Progress(x);
    }

    std::function<void(const json&)> onEvent_;
#ifndef _WIN32
    mode_t previousMask_ = 0;
#endif
};

// Whether `name` has the rights the install gives what it makes outside a
// folder of its own making, as read back. Wine keeps no security
// descriptor: it turns the one given into Unix permission bits and makes
// one up from those when asked. Users' read and run have no such bits, so
// Wine's trace of the descriptor is that Everyone gets nothing, where what
// it makes by default lets Everyone read. The descriptor itself is checked
// before the system sees it (tests/windows/program_rights_test.cpp).
::testing::AssertionResult HasProgramRights(const std::string& name, bool folder) {
    const std::string rights = platform::RightsText(name);
#ifdef _WIN32
    const bool right = testing::UnderWine()
                           ? !rights.empty() && rights.find(";;;WD)") == std::string::npos
                           : rights == (folder ? platform::kProgramFolderSddl : platform::kProgramFileSddl);
#else
    const bool right = rights == (folder ? "0755" : "0644");
#endif
    if (right) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " has the rights " << rights;
}

// The record's files and folders, and the record, are administrators'.
void ExpectProgramTree(const std::string& folder) {
    auto record = ParseInstallRecord(testing::ReadFile(platform::NativePath(folder) / ".lumora-install.json"));
    ASSERT_TRUE(record) << record.error().Message();
    ASSERT_FALSE(record->Files.empty());
    EXPECT_FALSE(platform::OthersMayChange(folder));
    EXPECT_FALSE(platform::OthersMayChange(winpath::Join(folder, ".lumora-install.json")));
    for (const InstalledFile& file : record->Files)
        EXPECT_FALSE(platform::OthersMayChange(winpath::Join(folder, file.Path))) << file.Path;
    for (const std::string& made : record->Folders)
        if (made != ".") {
            EXPECT_FALSE(platform::OthersMayChange(winpath::Join(folder, made))) << made;
        }
}

TEST_F(InstallRights, WhatTheInstallMakesOnlyAdministratorsMayChange) {
    struct Case {
        const char* what;
        const char* folder;                              // below the sandbox
        std::function<bool(InstallRights&)> before;      // false: cannot be staged here
        const char* outermost;                           // the outermost folder made, if any
        bool inPlace;                                    // installed into file by file
    };
    const Case cases[] = {
        {"a new folder and its parent", "Apps\\Lumora", [](InstallRights&) { return true; }, "Apps", false},
        {"a new folder where others may add folders but not remove another's", "Shared\\Lumora",
         [](InstallRights& t) {
#ifdef _WIN32
             // Wine's descriptors cannot say "add only" (its sticky bit lets
             // everyone delete); a drive's root holds the case below.
             (void)t;
             return false;
#else
             return t.Plant("Shared", kAddOnly);
#endif
         },
         "Shared\\Lumora", false},
        {"the default folder under Program Files", "Program Files\\Lumora",
         [](InstallRights& t) {
             fs::create_directories(t.Native("Program Files"));
             return true;
         },
         "Program Files\\Lumora", false},
        {"an administrators' folder holding a user's file", "Tools",
         [](InstallRights& t) {
             testing::WriteFile(t.Native("Tools") / "notes.txt", "mine");
             return true;
         },
         nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        if (!c.before(*this)) {
            std::cout << "skipped here: " << c.what << "\n";
            continue;
        }
        const std::string folder = Folder(c.folder);
        // With no folder asked for, the page's default.
        ASSERT_EQ(Install(std::string(c.folder).starts_with("Program Files") ? "" : folder).back(), "100") << Log();

        if (c.outermost) {
            EXPECT_TRUE(HasProgramRights(Folder(c.outermost), true));
            EXPECT_FALSE(platform::OthersMayChange(Folder(c.outermost)));
            EXPECT_TRUE(platform::IsOwnFolder(folder));
        }
        ExpectProgramTree(folder);
        if (c.inPlace) {
            // What the install made in the folder has rights of its own,
            // whatever the folder passes on.
            auto record = ParseInstallRecord(testing::ReadFile(platform::NativePath(folder) / ".lumora-install.json"));
            ASSERT_TRUE(record);
            EXPECT_TRUE(HasProgramRights(winpath::Join(folder, ".lumora-install.json"), false));
            for (const InstalledFile& file : record->Files) {
                if (file.Path.find('/') != std::string::npos) continue;
                EXPECT_TRUE(HasProgramRights(winpath::Join(folder, file.Path), false));
            }
            for (const std::string& made : record->Folders) {
                if (made == "." || made.find('/') != std::string::npos) continue;
                EXPECT_TRUE(HasProgramRights(winpath::Join(folder, made), true));
            }
            EXPECT_EQ(testing::ReadFile(platform::NativePath(folder) / "notes.txt"), "mine");
        }
    }
}

// Folders others may change, or that let others put their own folder in the
// install folder's place: refused before anything is written, with the
// folder at fault named.
TEST_F(InstallRights, FoldersOthersMayChangeAreRefusedBeforeAnythingIsWritten) {
    struct Row {
        const char* what;
        const char* folder;                          // below the sandbox
        std::function<bool(InstallRights&)> plant;   // false: cannot be planted here
        const char* fault;                           // below the sandbox: the folder named
        const char* kind = "folderOthersMayChange";
    };
    const Row rows[] = {
        {"an install folder everyone may change", "Lumora",
         [](InstallRights& t) {
             fs::create_directories(t.Native("Lumora"));
             return testing::LetEveryoneChange(t.Native("Lumora"));
         },
         "Lumora"},
        {"an install folder of mode 0777 holding a user's file", "Lumora",
         [](InstallRights& t) {
             testing::WriteFile(t.Native("Lumora") / "Lumora.exe", "the user's program");
             return t.Plant("Lumora", kEveryone);
         },
         "Lumora"},
        {"an install folder where others may only add files or folders", "Lumora",
         [](InstallRights& t) { return t.Plant("Lumora", kAddOnly); }, "Lumora"},
        {"an install folder another account owns", "Lumora",
         [](InstallRights& t) { return t.Plant("Lumora", 0755, /*nobody=*/true); }, "Lumora"},
        {"a new folder in a parent others may remove entries of", "Open\\Lumora",
         [](InstallRights& t) { return t.Plant("Open", kEveryone); }, "Open"},
        {"an existing folder whose parent others may rename entries of", "Open\\Lumora",
         [](InstallRights& t) {
             fs::create_directories(t.Native("Open\\Lumora"));
             return t.Plant("Open", kEveryone);
         },
         "Open"},
        {"an ancestor two levels up that others may rename entries of", "Top\\Mid\\Lumora",
         [](InstallRights& t) {
             fs::create_directories(t.Native("Top\\Mid"));
             return t.Plant("Top", kEveryone);
         },
         "Top"},
        {"a parent another account owns", "Theirs\\Lumora",
         [](InstallRights& t) { return t.Plant("Theirs", 0755, /*nobody=*/true); }, "Theirs"},
#ifndef _WIN32
        // Wine's descriptors have no place for a Unix group: the rule's
        // test below holds this case for Windows.
        {"an install folder only its group may write to", "Lumora",
         [](InstallRights& t) { return t.Plant("Lumora", 0775); }, "Lumora"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        if (!row.plant(*this)) {
            std::cout << "skipped here: " << row.what << "\n";
            continue;
        }
        // Without this the row would prove nothing.
        ASSERT_TRUE(platform::OthersMayChange(Folder(row.fault)) ||
                    platform::OthersMayReplaceBelow(platform::ReadOthersMay(Folder(row.fault)).value_or(platform::OthersMay{})));
        const testing::Tree before = Machine();
        const std::string logBefore = Log();

        FakeShell::Exchange x;
        EXPECT_EQ(Install(Folder(row.folder), &x), (std::vector<std::string>{"10", "0:error"}));
        for (const json& m : x.received)
            if (m.contains("event") && m["data"]["progress"] == 0) {
                EXPECT_EQ(m["data"]["failure"]["kind"], row.kind);
                EXPECT_EQ(m["data"]["failure"]["file"], Folder(row.fault));
            }
        const std::string log = Log().substr(logBefore.size());
        EXPECT_NE(log.find("[ERROR] refused install folder \"" + Folder(row.folder) + "\": "), std::string::npos) << log;
        EXPECT_NE(log.find("accounts other than administrators may"), std::string::npos) << log;
        EXPECT_NE(log.find(Folder(row.fault)), std::string::npos) << log;
        EXPECT_EQ(Machine(), before);
        EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), "<no key>");
        for (const auto& e : fs::directory_iterator(sandbox_.Root()))
            if (e.path().filename() != "registry") fs::remove_all(e.path());
    }
}

// A folder another account makes where the install is about to make its
// own, after every check: the install fails, and the folder, the account's
// file in it and the registry stay as they were.
TEST_F(InstallRights, AFolderSomeoneElseMakesOnTheWayIsNeverTakenForTheInstallsOwn) {
    struct Row {
        const char* what;
        const char* folder;   // below the sandbox: the install folder
        const char* planted;  // below the sandbox: made by another account at progress 40
        const char* said;     // in the log line
    };
    const Row rows[] = {
        // Made anew by the install: its making fails.
        {"the new tree beside the folder", "Shared\\Lumora", "Shared\\Lumora.lumora-new", "failed to create folder "},
        // There before the tree is made in it: the tree is refused before
        // it is swapped in, for the folder above it.
        {"the parent the install would make", "Shared\\Apps\\Lumora", "Shared\\Apps", "refused install folder "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        fs::create_directories(Native("Shared"));
#ifndef _WIN32
        // Others may add folders here, as to a drive's root. Wine cannot
        // say so: the planted folder wins the race all the same.
        ASSERT_TRUE(testing::SetUnixMode(Native("Shared"), kAddOnly));
#endif
        bool planted = false;
        onEvent_ = [&](const json& event) {
            if (event["data"]["progress"] != 40) return;
            testing::WriteFile(Native(row.planted) / "lumora-uninstaller.exe", "the user's program");
            planted = testing::SetUnixMode(Native(row.planted), kEveryone, /*nobody=*/true) ||
                      testing::LetEveryoneChange(Native(row.planted));
        };
        const std::string logBefore = Log();
        const auto progress = Install(Folder(row.folder));
        onEvent_ = nullptr;
        const std::string log = Log().substr(logBefore.size());
        ASSERT_TRUE(planted);
        EXPECT_EQ(progress.back(), "0:error") << log;
        EXPECT_EQ(testing::TreeOf(Native(row.planted)), (testing::Tree{{"lumora-uninstaller.exe", "the user's program"}}));
        EXPECT_FALSE(fs::exists(Native(row.folder)));
        EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), "<no key>");
        EXPECT_NE(log.find(row.said), std::string::npos) << log;
        fs::remove_all(Native("Shared"));
    }
}

// A new folder in the root of a drive passes: anyone may add to a drive's
// root (on the host its mode is 1777 here), nobody may remove another's.
TEST_F(InstallRights, ANewFolderInADrivesRootPasses) {
#ifdef _WIN32
    if (!testing::UnderWine()) GTEST_SKIP() << "writes into the machine's own drive C";
    const std::string folder = "C:\\lumora-rights-" + std::to_string(GetCurrentProcessId());
#else
    fs::create_directories(platform::NativePath("C:\\"));
    ASSERT_TRUE(testing::SetUnixMode(platform::NativePath("C:\\"), 01777));
    const std::string folder = "C:\\Lumora";
#endif
    const auto progress = Install(folder);
    EXPECT_EQ(progress.back(), "100") << Log();
    if (progress.back() == "100") {
        EXPECT_TRUE(HasProgramRights(folder, true));
        EXPECT_TRUE(platform::IsOwnFolder(folder));
        ExpectProgramTree(folder);
    }
    fs::remove_all(platform::NativePath(folder));
}

// The new tree is checked as it stands before it is swapped in: one whose
// rights were opened meanwhile never becomes the install, and is not
// registered.
TEST_F(InstallRights, TheNewTreeIsCheckedAsItStandsBeforeTheSwap) {
    fs::create_directories(Native("Apps"));
    bool opened = false;
    onEvent_ = [&](const json& event) {
        if (event["data"]["progress"] != 60) return;
        opened = testing::LetEveryoneChange(Native("Apps\\Lumora.lumora-new"));
    };
    const auto progress = Install(Folder("Apps\\Lumora"));
    onEvent_ = nullptr;
    ASSERT_TRUE(opened);
    EXPECT_EQ(progress.back(), "0:error") << Log();
    EXPECT_NE(Log().find("refused install folder \"" + Folder("Apps\\Lumora.lumora-new") + "\": "), std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(Native("Apps\\Lumora")));
    EXPECT_FALSE(fs::exists(Native("Apps\\Lumora.lumora-new")));
    EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), "<no key>");
}

// The rule itself, over modes (both builds) and, on Windows, descriptors
// made by hand: Wine makes its descriptors up from Unix modes, which cannot
// say most of these.
TEST(RightsRule, WhatCountsAsOthersChangingAFolder) {
    constexpr unsigned kSelf = 1000;
    struct ModeCase {
        const char* what;
        unsigned owner;
        unsigned mode;
        bool change;   // as an install folder
        bool replace;  // as a folder above one
    };
    const ModeCase modes[] = {
        {"root's 0755", 0, 040755, false, false},
        {"this user's 0700", kSelf, 040700, false, false},
        {"another user's 0755", 1001, 040755, true, true},
        {"others may write", 0, 040777, true, true},
        {"only its group may write", 0, 040775, true, true},
        {"others may only add (sticky, as a drive's root)", 0, 041777, true, false},
        {"group may only add (sticky)", 0, 041770, true, false},
        {"others may read and run", 0, 040755, false, false},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.what);
        const platform::OthersMay may = platform::OthersMayByMode(c.owner, c.mode, kSelf);
        EXPECT_EQ(platform::OthersMayChangeFolder(may), c.change);
        EXPECT_EQ(platform::OthersMayReplaceBelow(may), c.replace);
    }
#ifdef _WIN32
    // BA, SY and the account written "OW" here are trusted; S-1-5-21-1-2-3-1001
    // stands for a standard user, BU for the users, AU for the signed-in.
    struct SddlCase {
        const char* what;
        const char* sddl;
        bool change;
        bool replace;
    };
    const SddlCase descriptors[] = {
        {"Program Files' own", "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;OICIIO;GA;;;CO)(A;OICI;0x1301bf;;;SY)(A;OICI;0x1301bf;;;BA)(A;OICI;0x1200a9;;;BU)", false, false},
        {"what the install makes", "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", false, false},
        {"a drive's root: users may add folders", "O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)", true, false},
        {"users may only add files", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x2;;;BU)", true, false},
        {"users may only add folders", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x4;;;BU)", true, false},
        {"a group of users may write", "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-513)", true, true},
        {"a user may delete what it holds", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x40;;;S-1-5-21-1-2-3-1001)", true, true},
        {"a user may delete it", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;SD;;;S-1-5-21-1-2-3-1001)", true, true},
        {"a user may change its rights", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;WD;;;S-1-5-21-1-2-3-1001)", true, true},
        {"a user may take it", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;WO;;;S-1-5-21-1-2-3-1001)", true, true},
        {"a user owns it", "O:S-1-5-21-1-2-3-1001D:PAI(A;OICI;FA;;;BA)", true, true},
        {"everyone full control", "O:BAD:PAI(A;OICI;FA;;;WD)", true, true},
        {"no DACL", "O:BA", true, true},
        {"only inherited by what is made in it", "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", false, false},
        {"generic write for users", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;GW;;;BU)", true, false},
        {"generic all for users", "O:BAD:PAI(A;OICI;FA;;;BA)(A;;GA;;;BU)", true, true},
    };
    const auto trusted = [](PSID sid) {
        for (const WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid})
            if (IsWellKnownSid(sid, type)) return true;
        return platform::IsTrustedAccount(sid);
    };
    for (const SddlCase& c : descriptors) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1, &sd, nullptr));
        const platform::OthersMay may = platform::OthersMayBySecurity(sd, trusted);
        LocalFree(sd);
        EXPECT_EQ(platform::OthersMayChangeFolder(may), c.change);
        EXPECT_EQ(platform::OthersMayReplaceBelow(may), c.replace);
    }
#endif
}

}  // namespace
}  // namespace lumora
