// The uninstall engine on installs made by hand (the product's files, an
// install record, the Uninstall key): which install it acts on, what it
// removes and what it keeps, the running product, and what it hands back to
// its program when files are in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/winpath.h"
#include "installer/install_record.h"
#include "installer/launch.h"
#include "installer/registry.h"
#include "installer/shortcut.h"
#include "installer/uninstall.h"
#include "platform/automation.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/links.h"
#include "tests/support/product_process.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/rights.h"
#include "tests/support/stop_limits.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wintext.h"
#else
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/unprivileged_posix.h"
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::kRunKey;
using testing::kUninstallKey;

// The files an install of the product leaves, with made-up contents.
const std::vector<std::pair<std::string, std::string>> kProductFiles = {
    {"core/lumoraCore.exe", "core"},
    {"lumora-uninstaller.exe", "uninstaller"},
    {"lumora-updater.exe", "updater"},
    {"Lumora.exe", "main"},
};

// Records what the engine hands to its program; answers as told.
class FakeHooks : public UninstallHooks {
public:
    // The offer is recorded first, so `offered` holds a file even when no takeOver is set and the
    // answer is that the program does not take it.
    std::optional<EntryName> TakeOver(std::string_view file) override {
        offered.emplace_back(file);
        if (takeOver) return takeOver(file);
        return std::nullopt;
    }
    // A refused request is recorded as well: `scheduled` lists what the engine asked for, not what
    // was granted.
    Result<void> DeleteAtRestart(std::string_view name) override {
        scheduled.emplace_back(name);
        if (!canSchedule) return Fail("scheduling refused");
        return {};
    }

    std::function<std::optional<EntryName>(std::string_view)> takeOver;
    bool canSchedule = true;
    std::vector<std::string> offered;
    std::vector<std::string> scheduled;
};

// Each test gets its own sandbox folder, private registry and LOCALAPPDATA, so installs made here
// stay apart from a real one. MakeInstall lays down a valid install; a test then changes the
// files, the record or the key, looks the install up through FindInstall or Find, and may hand the
// result to Uninstall with a FakeHooks to see what the engine asked for. Paths come in two
// spellings: Folder gives the engine's name, Native the file system's.
class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The Desktop of this test alone: the private HKEY_CURRENT_USER's
        // "User Shell Folders" value, which the shell reads for it.
        auto folders = platform::RegKey::Create(
            platform::RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
            platform::kKeySetValue);
        // A failed assertion in SetUp keeps the test body from running, so no test goes on with
        // the real Desktop.
        ASSERT_TRUE(folders);
        ASSERT_TRUE(folders->SetString("Desktop", platform::EngineName(sandbox_.Root() / "Desktop"), platform::kRegExpandSz));
        // The value alone creates no folder; shortcuts saved on the Desktop need it to exist.
        fs::create_directories(sandbox_.Root() / "Desktop");
#endif
        auto desktop = GetDesktopPath();
        ASSERT_TRUE(desktop) << desktop.error().Message();
        desktop_ = *desktop;
    }

    std::string Folder(std::string_view rel) const { return winpath::Join(sandbox_.EngineRoot(), rel); }
    static fs::path Native(const std::string& name) { return platform::NativePath(name); }

    // An install in `folder` as the installer leaves it: the files, the
    // record (naming `created` as the folders it made) and the Uninstall key.
    InstallRecord MakeInstall(const std::string& folder, std::vector<std::string> created = {".", "core"}) {
        // Record and key must agree on the folder, or FindInstall refuses it: both get `folder` as
        // their InstallLocation. Each size is taken from the content just written. The key's name
        // is the same for each install, so a later call replaces what an earlier one registered.
        InstallRecord record;
        record.Product = "Lumora";
        record.Version = "1.0.0";
        record.InstallLocation = folder;
        for (const auto& [path, content] : kProductFiles) {
            testing::WriteFile(Native(folder) / path, content);
            record.Files.push_back({path, content.size(), 0});
        }
        // In this list "." is the install folder itself. Leaving it out says that the folder was
        // there before the install.
        record.Folders = std::move(created);
        WriteRecord(folder, record);
        RegistryInfo info;
        info.DisplayName = "Lumora";
        info.InstallLocation = folder;
        info.UninstallString = "\"" + folder + "\\lumora-uninstaller.exe\"";
        EXPECT_TRUE(WriteUninstallRegistry("Lumora", info));
        return record;
    }
    // Writes the record as given, without matching it to the folder it lies in; tests use that to
    // plant records that contradict their place.
    void WriteRecord(const std::string& folder, const InstallRecord& record) {
        testing::WriteFile(Native(folder) / ".lumora-install.json", SerializeInstallRecord(record));
    }

    static bool KeyExists() {
        return platform::RegKey::Open(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeyQueryValue).has_value();
    }

    // A failed lookup counts as a test failure, but an empty install is returned so that nothing
    // dereferences a missing result.
    FoundInstall Find(const std::string& folder) {
        auto found = FindInstall("Lumora", folder);
        EXPECT_TRUE(found) << (found ? "" : found.error().Message());
        return found ? *found : FoundInstall{};
    }

    // The order of these members matters: Folder, called for localAppData_, needs sandbox_ already
    // built, and destruction in reverse restores the variable and the registry before the folder
    // goes.
    testing::ScopedSandbox sandbox_;
    testing::ScopedRegistry registry_;
    testing::ScopedEnv localAppData_{"LOCALAPPDATA", Folder("Local").c_str()};
    std::string desktop_;
};

// First shows that other spellings of the folder still find the install, then that a single
// contradiction between folder, record and key is enough to refuse it.
TEST_F(UninstallTest, FindsOnlyTheInstallOfItsOwnFolder) {
    const std::string folder = Folder("Apps\\Lumora");
    const InstallRecord made = MakeInstall(folder);
    // The same folder, named otherwise.
    for (const std::string& name : {folder, folder + "\\", Folder("APPS\\lumora"), Folder("Apps\\Other\\..\\Lumora")}) {
        auto found = FindInstall("Lumora", name);
        ASSERT_TRUE(found) << name << ": " << found.error().Message();
        EXPECT_TRUE(fs::equivalent(Native(found->Folder), Native(folder)));
        EXPECT_EQ(found->Record.Files.size(), made.Files.size());
    }

    struct Case {
        const char* name;
        std::function<void()> change;  // makes the folder no install of the product
    };
    const Case cases[] = {
        {"another folder's uninstaller", [] {}},
        {"no Uninstall key",
         [] { ASSERT_TRUE(platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey)); }},
        {"the key names no folder",
         [] {
             auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeySetValue);
             ASSERT_TRUE(key && key->SetString("InstallLocation", ""));
         }},
        {"the key names another folder",
         [&] {
             auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeySetValue);
             ASSERT_TRUE(key && key->SetString("InstallLocation", Folder("Apps\\Elsewhere")));
         }},
        {"no record", [&] { fs::remove(Native(folder) / ".lumora-install.json"); }},
        {"a record that is no record", [&] { testing::WriteFile(Native(folder) / ".lumora-install.json", "{}"); }},
        {"a record that climbs out",
         [&] {
             // Otherwise valid: one entry with ".." would lead the removal outside the install
             // folder, so the record as a whole is refused.
             InstallRecord bad = made;
             bad.Files.push_back({"../outside.txt", 1, 0});
             WriteRecord(folder, bad);
         }},
        {"a record of another folder",
         [&] {
             // The key still names the asked folder here, so only the record's own location gives
             // the mismatch away.
             InstallRecord other = made;
             other.InstallLocation = Folder("Apps\\Elsewhere");
             WriteRecord(folder, other);
         }},
        {"a record of another product",
         [&] {
             InstallRecord other = made;
             other.Product = "Other";
             WriteRecord(folder, other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A full reinstall undoes the change the case before made, so each refusal has a single
        // cause.
        MakeInstall(folder);
        c.change();
        // The first case changes nothing and asks for a folder that was never installed to, while
        // the key names the real one.
        const std::string asked = std::string(c.name) == "another folder's uninstaller" ? Folder("Apps\\Elsewhere") : folder;
        auto found = FindInstall("Lumora", asked);
        EXPECT_FALSE(found);
        // Looking up must not touch the files, whatever the answer.
        for (const auto& [path, content] : kProductFiles) EXPECT_EQ(testing::ReadFile(Native(folder) / path), content);
    }
}

TEST_F(UninstallTest, AnInstallFolderThatIsALinkIsNoInstall) {
    testing::ScopedLinks links;
    if (!links.Supported()) GTEST_SKIP() << "no symbolic links here";
    const std::string real = Folder("Apps\\Real");
    MakeInstall(real);
    const std::string linked = Folder("Apps\\Lumora");
    ASSERT_TRUE(links.Make(Native(real), Native(linked)));
    // Record and key are rewritten to name the link, so their locations match the folder asked for
    // and the link itself is the reason left to refuse.
    InstallRecord record = *ParseInstallRecord(testing::ReadFile(Native(real) / ".lumora-install.json"));
    record.InstallLocation = linked;
    WriteRecord(real, record);
    RegistryInfo info;
    info.InstallLocation = linked;
    ASSERT_TRUE(WriteUninstallRegistry("Lumora", info));
    EXPECT_FALSE(FindInstall("Lumora", linked));
}

// What the record names is removed with an administrator's rights: it is
// read only from a folder nobody else could have put it in.
TEST_F(UninstallTest, ARecordInAFolderOthersMayChangeIsNoInstall) {
    // `open` may be a parent: whoever can change the folder above can swap the whole install
    // folder, record included.
    struct Case {
        const char* what;
        const char* folder;  // below the sandbox
        const char* open;    // below the sandbox: the folder everyone may change
    };
    const Case cases[] = {
        {"the install folder", "Apps\\Lumora", "Apps\\Lumora"},
        {"the folder above it", "Shared\\Lumora", "Shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Folder(c.folder);
        MakeInstall(folder);
        // Found before the rights change and refused after it, so the rights alone decide.
        ASSERT_TRUE(FindInstall("Lumora", folder));
        ASSERT_TRUE(testing::LetEveryoneChange(Native(Folder(c.open))));
        auto found = FindInstall("Lumora", folder);
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().Message().find("may have been changed by others"), std::string::npos)
            << found.error().Message();
        // The message must name the folder that is open, which in the second case is Shared and
        // not the install folder below it.
        EXPECT_NE(found.error().Message().find(Folder(c.open)), std::string::npos) << found.error().Message();
        for (const auto& [path, content] : kProductFiles) EXPECT_EQ(testing::ReadFile(Native(folder) / path), content);
    }
}

TEST_F(UninstallTest, RemovesWhatTheRecordNamesAndKeepsTheUsersFiles) {
    // `keptFolders` lists what the report must name, `folderStays` whether the install folder
    // still exists. They differ in the last case: the folder stays because the install never made
    // it, and so it is not reported as kept for the user's sake.
    struct Case {
        const char* name;
        std::vector<std::string> created;     // the folders the install made
        std::vector<std::string> userFiles;   // added after the install
        std::vector<std::string> keptFolders;
        bool folderStays;
    };
    const Case cases[] = {
        {"nothing of the user's", {".", "core"}, {}, {}, false},
        {"a file beside the product", {".", "core"}, {"notes.txt"}, {"."}, true},
        {"a file in a folder of the product", {".", "core"}, {"core/plugin.dll"}, {".", "core"}, true},
        {"a folder of the user's", {".", "core"}, {"data/saves/one.sav"}, {"."}, true},
        // The install went into a folder that was there: it stays, empty.
        {"a folder the install did not make", {"core"}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Folder("Apps\\Lumora");
        // Cases share one folder name, and files kept by one case would count as the user's in the
        // next.
        fs::remove_all(Native(folder));
        MakeInstall(folder, c.created);
        // A product file changed since the install is still the product's.
        testing::WriteFile(Native(folder) / "Lumora.exe", "patched by an update");
        for (const std::string& file : c.userFiles) testing::WriteFile(Native(folder) / file, "the user's");

        FakeHooks hooks;
        const UninstallReport report = Uninstall(Find(folder), hooks);
        EXPECT_EQ(report.Outcome, UninstallOutcome::Done);
        // With no file in use nothing may be left over, scheduled or deferred, and the hooks stay
        // unasked.
        EXPECT_TRUE(report.Remaining.empty() && report.AtRestart.empty() && report.Deferred.empty());
        EXPECT_TRUE(hooks.offered.empty() && hooks.scheduled.empty());
        for (const auto& [path, content] : kProductFiles) EXPECT_FALSE(fs::exists(Native(folder) / path)) << path;
        EXPECT_FALSE(fs::exists(Native(folder) / ".lumora-install.json"));
        for (const std::string& file : c.userFiles) EXPECT_EQ(testing::ReadFile(Native(folder) / file), "the user's");
        EXPECT_EQ(fs::exists(Native(folder)), c.folderStays);
        std::vector<std::string> kept;
        // Turns the relative names into the engine's: "." gives the install folder, "core" gives
        // the folder of that name below it. The order counts in the comparison, the outer folder
        // coming first.
        for (const std::string& rel : c.keptFolders) kept.push_back(rel == "." ? folder : winpath::Join(folder, rel));
        EXPECT_EQ(report.KeptFolders, kept);
        EXPECT_FALSE(KeyExists());
        EXPECT_FALSE(FindInstall("Lumora", folder)) << "a second uninstall finds nothing";
    }
}

// What stands at a product file's or folder's name as a link is left alone
// or goes itself, and nothing is removed through it.
TEST_F(UninstallTest, NeverRemovesThroughALink) {
    testing::ScopedLinks links;
    if (!links.Supported()) GTEST_SKIP() << "no symbolic links here";
    const std::string folder = Folder("Apps\\Lumora");
    MakeInstall(folder);
    // The folder behind the link holds a file with the product's name, so core\lumoraCore.exe
    // resolves to Outside\lumoraCore.exe. An engine that followed the link would delete it there.
    testing::WriteFile(Native(Folder("Outside\\lumoraCore.exe")), "outside");
    testing::WriteFile(Native(Folder("Outside\\Lumora.exe")), "outside");
    fs::remove_all(Native(folder) / "core");
    ASSERT_TRUE(links.Make(Native(Folder("Outside")), Native(folder) / "core"));
    fs::remove(Native(folder) / "Lumora.exe");
    ASSERT_TRUE(links.Make(Native(Folder("Outside\\Lumora.exe")), Native(folder) / "Lumora.exe"));

    FakeHooks hooks;
    const UninstallReport report = Uninstall(Find(folder), hooks);
    EXPECT_EQ(report.Outcome, UninstallOutcome::Done);
    EXPECT_EQ(testing::ReadFile(Native(Folder("Outside\\lumoraCore.exe"))), "outside");
    EXPECT_EQ(testing::ReadFile(Native(Folder("Outside\\Lumora.exe"))), "outside");
    EXPECT_EQ(testing::ReadFile(Native(folder) / "core" / "lumoraCore.exe"), "outside") << "the link stays";
    EXPECT_FALSE(fs::exists(Native(folder) / "lumora-updater.exe"));
    // The link at core keeps the install folder from being empty, so that folder is reported as
    // kept; the link itself does not count as a kept folder and is missing from the list.
    EXPECT_EQ(report.KeptFolders, std::vector<std::string>{folder});
}

// Ownership is decided by the target: shortcut and Run value go only when they start the main
// program of this install. Letter case, quotes and arguments after the program make no difference,
// while another program in the same folder does not count.
TEST_F(UninstallTest, RemovesTheShortcutAndAutoStartOnlyWhenTheyAreOurs) {
    const std::string folder = Folder("Apps\\Lumora");
    const std::string mainProgram = folder + "\\Lumora.exe";
    const std::string elsewhere = Folder("Other\\Lumora.exe");
    const fs::path shortcut = Native(winpath::Join(desktop_, "Lumora.lnk"));
    struct Case {
        const char* name;
        std::string shortcutTarget;  // "" for none
        std::string autoStart;       // the Run value's data, "" for none
        bool shortcutGoes;
        bool autoStartGoes;
    };
    const Case cases[] = {
        {"ours", mainProgram, "\"" + mainProgram + "\"", true, true},
        {"ours, named in other letter case", Folder("APPS\\LUMORA\\lumora.exe"), Folder("apps\\lumora\\LUMORA.EXE"), true,
         true},
        {"another program's", elsewhere, "\"" + elsewhere + "\"", false, false},
        {"ours with arguments", mainProgram, "\"" + mainProgram + "\" --minimized", true, true},
        {"a program in the install folder that is not the main one", folder + "\\lumora-updater.exe",
         "\"" + folder + "\\lumora-updater.exe\"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Native(folder));
        fs::remove(shortcut);
        MakeInstall(folder);
        fs::create_directories(Native(winpath::Dir(c.shortcutTarget)));
        CreateDesktopShortcut("Lumora", c.shortcutTarget);
        ASSERT_TRUE(fs::exists(shortcut));
        {
            auto run = platform::RegKey::Create(platform::RegRoot::CurrentUser, kRunKey, platform::kKeySetValue);
            ASSERT_TRUE(run && run->SetString("Lumora", c.autoStart) && run->SetString("Other", "\"C:\\other.exe\""));
        }

        FakeHooks hooks;
        const UninstallReport report = Uninstall(Find(folder), hooks);
        EXPECT_EQ(report.Outcome, UninstallOutcome::Done);
        // The two must differ: where the shortcut goes (true) the file may not exist (false), and
        // the reverse. The Run value is checked the same way.
        EXPECT_NE(fs::exists(shortcut), c.shortcutGoes);
        auto run = platform::RegKey::Open(platform::RegRoot::CurrentUser, kRunKey, platform::kKeyQueryValue);
        ASSERT_TRUE(run);
        EXPECT_NE(run->QueryValue("Lumora").has_value(), c.autoStartGoes);
        EXPECT_TRUE(run->QueryValue("Other")) << "other programs' values stay";
    }
}

// A shortcut of the product's name elsewhere than the Desktop is removed
// only when the record names it (the install made it) and it is ours.
TEST_F(UninstallTest, RemovesTheShortcutTheRecordNames) {
    const std::string folder = Folder("Apps\\Lumora");
    InstallRecord record = MakeInstall(folder);
    const std::string other = Folder("Profiles\\admin\\Desktop\\Lumora.lnk");
    fs::create_directories(Native(winpath::Dir(other)));
    {
        // Declared first in its block, so that it outlives the automation objects used under it.
        platform::ComApartment com;
        auto shell = platform::AutomationObject::Create("WScript.Shell");
        ASSERT_TRUE(shell);
        auto link = shell->CallForObject("CreateShortcut", {other});
        ASSERT_TRUE(link);
        ASSERT_TRUE(link->Put("TargetPath", folder + "\\Lumora.exe"));
        ASSERT_TRUE(link->Call("Save"));
    }
    // MakeInstall's record names no shortcut; it has to be added, since this link lies outside the
    // Desktop of the test.
    record.Shortcut = other;
    WriteRecord(folder, record);
    FakeHooks hooks;
    EXPECT_EQ(Uninstall(Find(folder), hooks).Outcome, UninstallOutcome::Done);
    EXPECT_FALSE(fs::exists(Native(other)));
}

TEST_F(UninstallTest, StopsTheProductsProgramsAndNoOthers) {
    testing::ScopedHiddenDesktop hidden;  // the product's window shows nowhere
    const std::string folder = Folder("Apps\\Lumora");
    const std::string elsewhere = Folder("Elsewhere");
    testing::ScopedProcessCleanup cleanup(sandbox_.Root());
    MakeInstall(folder);
    // Real programs: the product's main program from the install folder and
    // from another folder, and its core program.
    testing::CopyProductProgram(Native(folder), "Lumora.exe");
    testing::CopyProductProgram(Native(folder) / "core", "lumoraCore.exe");
    // The same file name in another folder: matching running programs by name alone would stop
    // this one as well.
    testing::CopyProductProgram(Native(elsewhere), "Lumora.exe");
    std::vector<platform::ProcessId> product;
    for (const std::string& program : {folder + "\\Lumora.exe", folder + "\\core\\lumoraCore.exe"}) {
        auto pid = platform::StartDetached(program, "\"" + program + "\"", winpath::Dir(program));
        ASSERT_TRUE(pid) << pid.error().Message();
        product.push_back(*pid);
    }
    auto other = platform::StartDetached(elsewhere + "\\Lumora.exe", "\"" + elsewhere + "\\Lumora.exe\"", elsewhere);
    ASSERT_TRUE(other);
    // Waits up to 5 seconds (200 times 25 ms) for each program to show its image path. A missing
    // path later stands for an ended process, so the checks below mean something only once it has
    // been seen.
    for (platform::ProcessId pid : {product[0], product[1], *other})
        for (int i = 0; i < 200 && !platform::ProcessImagePath(pid); ++i) std::this_thread::sleep_for(25ms);

    FakeHooks hooks;
    const UninstallReport report = Uninstall(Find(folder), hooks);
    EXPECT_EQ(report.Outcome, UninstallOutcome::Done) << report.Reason;
    for (platform::ProcessId pid : product) EXPECT_FALSE(platform::ProcessImagePath(pid)) << pid;
    EXPECT_TRUE(platform::ProcessImagePath(*other)) << "a copy started from another folder runs on";
    EXPECT_FALSE(fs::exists(Native(folder)));
}

// The product is asked to close before its files go, as by the installer:
// a copy that saves ends by itself; on Windows one that declines keeps
// everything in place.
TEST_F(UninstallTest, AsksTheProductToCloseFirst) {
    testing::ScopedHiddenDesktop hidden;
    testing::ScopedStopLimits limits(StopLimits{8000ms, 1000ms, 5000ms});
    const std::string folder = Folder("Apps\\Lumora");
    testing::ScopedProcessCleanup cleanup(sandbox_.Root());
    struct Case {
        const char* how;
        UninstallOutcome outcome;
        int status;  // the stand-in's exit status; -1: still running
    };
    const Case cases[] = {
        {"saves", UninstallOutcome::Done, 0},
#ifdef _WIN32
        {"declines", UninstallOutcome::NotStopped, -1},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        MakeInstall(folder);
        testing::StandIn product(Native(folder), "Lumora.exe", c.how, sandbox_.Root() / "marker.txt");
        ASSERT_NE(product.Id(), 0u);
        const testing::Tree before = testing::TreeOf(Native(folder));
        FakeHooks hooks;
        const UninstallReport report = Uninstall(Find(folder), hooks);
        EXPECT_EQ(report.Outcome, c.outcome) << report.Reason;
        // The engine names a process by file name and id, such as "Lumora.exe (PID: 4321)"; the
        // reason and the notes both build on this text.
        const std::string id = "Lumora.exe (PID: " + std::to_string(product.Id()) + ")";
        if (c.status < 0) {
            EXPECT_TRUE(product.Running());
            EXPECT_EQ(report.Reason, id + " stays open: it declined to close");
            EXPECT_EQ(testing::TreeOf(Native(folder)), before);
        } else {
            // The expected 0 shows that the product ended by itself after saving instead of being
            // ended by force.
            EXPECT_EQ(product.ExitStatus(5000ms), c.status);
            EXPECT_FALSE(fs::exists(Native(folder)));
        }
        EXPECT_TRUE(std::any_of(report.Notes.begin(), report.Notes.end(),
                                [&](const std::string& n) { return n.starts_with("found " + id); }))
            << ::testing::PrintToString(report.Notes);
    }
}

#ifndef _WIN32
// A program of the product that cannot be ended (here one of root's, while
// the uninstall runs as a user who may see it but not end it): nothing is
// removed.
TEST_F(UninstallTest, AProgramThatCannotBeStoppedLeavesEverything) {
    // Only root can hand the child a lower identity and leave behind a process that child may not
    // end.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process owned by another user";
    const std::string folder = Folder("Apps\\Lumora");
    testing::ScopedProcessCleanup cleanup(sandbox_.Root());
    MakeInstall(folder);
    testing::CopyProductProgram(Native(folder), "Lumora.exe");
    const std::string program = folder + "\\Lumora.exe";
    auto guarded = platform::StartDetached(program, "\"" + program + "\"", folder);
    ASSERT_TRUE(guarded);
    for (int i = 0; i < 200 && !platform::ProcessImagePath(*guarded); ++i) std::this_thread::sleep_for(25ms);
    // Looked up before the fork, with the parent's rights; the child only runs the uninstall on
    // the result.
    const FoundInstall found = Find(folder);

    // Test failures recorded in a forked child never reach the parent, so the child sends its
    // result back as text through a pipe.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // Sent unchanged when the drop of rights fails, which the check on the text below then
        // shows.
        std::string report = "setup failed";
        if (testing::DropToNobodyWhoCanLook()) {
            FakeHooks hooks;
            const UninstallReport r = Uninstall(found, hooks);
            report = (r.Outcome == UninstallOutcome::NotStopped ? "not stopped: " : "other outcome: ") + r.Reason;
        }
        (void)!write(out[1], report.data(), report.size());
        // _exit skips the destructors: a normal return would let the child run the sandbox's
        // cleanup while the parent still needs the folder.
        _exit(0);
    }
    // While the parent holds its own write end, the read loop below would never see the end of the
    // data.
    close(out[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) report.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);

    // A match at position 0 means the report begins with this text; the system's reason after the
    // colon is left open.
    EXPECT_EQ(report.rfind("not stopped: failed to kill process Lumora.exe (PID: " + std::to_string(*guarded) + "): ", 0),
              0u)
        << report;
    EXPECT_TRUE(platform::ProcessImagePath(*guarded));
    for (const auto& [path, content] : kProductFiles) {
        // Lumora.exe was overwritten with a real program above, so its content no longer matches
        // the table.
        if (path != "Lumora.exe") {
            EXPECT_EQ(testing::ReadFile(Native(folder) / path), content) << path;
        }
    }
    EXPECT_TRUE(fs::exists(Native(folder) / ".lumora-install.json"));
    EXPECT_TRUE(KeyExists());
}
#endif

#ifdef _WIN32
// A product file held open by another program cannot be deleted: it is
// offered to the program, then scheduled for the next restart with the
// folders that hold it; the product is no longer registered.
class FileInUse {
public:
    // Others may only read the file while this handle is open. Sharing for deletion is not
    // granted, so Windows refuses to delete or rename it.
    explicit FileInUse(const fs::path& file)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~FileInUse() { Release(); }
    // May be called more than once: the handle is marked invalid after closing, so the destructor
    // does not close it again.
    void Release() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST_F(UninstallTest, FilesInUseAreScheduledForTheNextRestart) {
    const std::string folder = Folder("Apps\\Lumora");
    MakeInstall(folder);
    FileInUse held(Native(folder) / "core" / "lumoraCore.exe");
    ASSERT_TRUE(held.Held());

    FakeHooks hooks;
    const UninstallReport report = Uninstall(Find(folder), hooks);
    EXPECT_EQ(report.Outcome, UninstallOutcome::RestartNeeded);
    const std::string file = folder + "\\core\\lumoraCore.exe";
    // Only the file that could not be deleted is offered; the others go at once.
    EXPECT_EQ(hooks.offered, std::vector<std::string>{file});
    // Files first, then the folders, deepest first: the order the restart
    // deletes them in.
    EXPECT_EQ(hooks.scheduled, (std::vector<std::string>{file, folder + "\\core", folder}));
    EXPECT_EQ(report.AtRestart, hooks.scheduled);
    // The folders wait for the restart along with the file, so none counts as kept for the user.
    EXPECT_TRUE(report.KeptFolders.empty());
    EXPECT_FALSE(KeyExists());
    EXPECT_FALSE(fs::exists(Native(folder) / "Lumora.exe"));
}

// The restart deletes by name, following whatever is then at each name: a
// file in a folder that others may change meanwhile (and so put a junction
// in its place) is never handed to it.
TEST_F(UninstallTest, NothingIsScheduledForTheRestartThroughAFolderOthersMayChange) {
    const std::string folder = Folder("Apps\\Lumora");
    MakeInstall(folder);
    // Looked up while the rights are still tight; opening core afterwards plays a change made
    // between the check and the removal.
    const FoundInstall found = Find(folder);
    FileInUse held(Native(folder) / "core" / "lumoraCore.exe");
    ASSERT_TRUE(held.Held());
    ASSERT_TRUE(testing::LetEveryoneChange(Native(folder) / "core"));

    FakeHooks hooks;
    const UninstallReport report = Uninstall(found, hooks);
    const std::string file = folder + "\\core\\lumoraCore.exe";
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(hooks.scheduled.empty()) << hooks.scheduled.front();
    EXPECT_EQ(report.Outcome, UninstallOutcome::FilesRemain);
    EXPECT_EQ(report.Remaining, std::vector<std::string>{file});
    // Key and record stay, so that a later run can find the install and finish.
    EXPECT_TRUE(KeyExists());
    EXPECT_TRUE(fs::exists(Native(folder) / ".lumora-install.json"));
}

TEST_F(UninstallTest, FilesThatCannotBeRemovedKeepTheProductRegistered) {
    const std::string folder = Folder("Apps\\Lumora");
    MakeInstall(folder);
    FileInUse held(Native(folder) / "Lumora.exe");

    FakeHooks hooks;
    hooks.canSchedule = false;
    const UninstallReport report = Uninstall(Find(folder), hooks);
    EXPECT_EQ(report.Outcome, UninstallOutcome::FilesRemain);
    EXPECT_EQ(report.Remaining, std::vector<std::string>{folder + "\\Lumora.exe"});
    EXPECT_TRUE(report.KeptFolders.empty()) << "the folder holds the product's file, not the user's";
    EXPECT_TRUE(KeyExists());
    // The lookup needs both of these, and the second run below depends on them.
    EXPECT_TRUE(fs::exists(Native(folder) / ".lumora-install.json"));

    // Run again once the file is free: the rest goes.
    held.Release();
    FakeHooks again;
    EXPECT_EQ(Uninstall(Find(folder), again).Outcome, UninstallOutcome::Done);
    EXPECT_FALSE(fs::exists(Native(folder)));
    EXPECT_FALSE(KeyExists());
}

// The uninstaller's own file, in use while it runs: taken over by the
// program, in place or moved out of the install folder, and deleted once
// the uninstaller has ended.
TEST_F(UninstallTest, TheUninstallersOwnFileIsLeftToItsProgram) {
    const std::string folder = Folder("Apps\\Lumora");
    const std::string own = folder + "\\lumora-uninstaller.exe";
    const std::string aside = Folder("Private");
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved aside" : "in place");
        fs::remove_all(Native(folder));
        fs::remove_all(Native(aside));
        fs::create_directories(Native(aside));
        MakeInstall(folder);
        // Held through a pointer so that the takeOver answer can let go of the file and hold it
        // again at its new place.
        auto held = std::make_unique<FileInUse>(Native(own));

        FakeHooks hooks;
        // The answer tells the engine where the file is now, as a folder and a name within it.
        // Unmoved, that is the install folder, and so the folder cannot go until the file has.
        hooks.takeOver = [&](std::string_view file) -> std::optional<EntryName> {
            if (!moved) return EntryName{folder, "lumora-uninstaller.exe"};
            // A file open for reading without sharing deletion cannot be
            // renamed either: let go of it first, as a running program does.
            held->Release();
            fs::rename(Native(std::string(file)), Native(aside) / "original.exe");
            held = std::make_unique<FileInUse>(Native(aside) / "original.exe");
            return EntryName{aside, "original.exe"};
        };
        UninstallReport report = Uninstall(Find(folder), hooks);
        EXPECT_EQ(report.Outcome, UninstallOutcome::Done);
        EXPECT_TRUE(hooks.scheduled.empty());
        EXPECT_FALSE(KeyExists());
        if (moved) {
            // Moved aside, only the file in the private folder is left to delete later; in place,
            // the install folder has to wait behind it, giving two entries in that order.
            EXPECT_EQ(report.Deferred.size(), 1u);
            EXPECT_FALSE(fs::exists(Native(folder))) << "nothing of the product is left in its folder";
        } else {
            ASSERT_EQ(report.Deferred.size(), 2u);
            EXPECT_EQ(report.Deferred[1].Relative, ".") << "the folder follows the file";
        }

        // Plays the end of the uninstaller's process: from here on the file can be deleted, and
        // FinishDeferred works through what the report put off.
        held->Release();
        FinishDeferred(report, hooks);
        EXPECT_EQ(report.Outcome, UninstallOutcome::Done);
        EXPECT_FALSE(fs::exists(Native(folder)));
        EXPECT_FALSE(fs::exists(Native(aside) / "original.exe"));
    }
}
#endif

}  // namespace
}  // namespace lumora
