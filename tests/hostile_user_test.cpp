// What a standard user can plant for the elevated installer and uninstaller
// to trip over: links and second names in the per-user folders, and bad
// install folders. Each row plants one such thing, lets the program act,
// and checks that nothing outside changed and what the program answered.
// On Windows (under Wine) the links are Unix links, which Windows code sees
// as reparse points (to folders) or as files elsewhere than their name says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/config.h"
#include "installer/extract.h"
#include "installer/install_path.h"
#include "installer/logger.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/user_folder.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/scoped_cwd.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_times.h"
#include "tests/support/links.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kProfileName[] = "lumora-installer.exe";

class HostileUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::ScopedLinks::Supported()) GTEST_SKIP() << "links cannot be made here";
        // What the user points the links at: files an administrator's
        // program must never write, list or delete.
        fs::create_directories(Elsewhere());
        testing::WriteFile(Elsewhere() / "victim.txt", "someone else's file\n");
        testing::WriteFile(Elsewhere() / "old.dat", "forty days old");
        testing::SetModified(Elsewhere() / "old.dat", now_ - 40 * 24h);
        testing::WriteFile(Elsewhere() / "2026-01-01-installer.log", "named like a log, forty days old");
        testing::SetModified(Elsewhere() / "2026-01-01-installer.log", now_ - 40 * 24h);
        testing::WriteFile(Elsewhere() / "big.dat", "");
        fs::resize_file(Elsewhere() / "big.dat", 60u << 20);
        fs::create_directories(Native(Local()));
        fs::create_directories(Native(Roaming()));
    }

public:  // for the rows' planting functions
    std::string Local() const { return winpath::Join(sandbox_.EngineRoot(), "Users\\user\\AppData\\Local"); }
    std::string Roaming() const { return winpath::Join(sandbox_.EngineRoot(), "Users\\user\\AppData\\Roaming"); }
    fs::path Native(std::string_view name) const { return platform::NativePath(name); }
    fs::path Elsewhere() const { return Native(winpath::Join(sandbox_.EngineRoot(), "Elsewhere")); }
    fs::path UserFolder() const { return Native(winpath::Join(Local(), "Lumora")); }
    fs::path Logs() const { return UserFolder() / "logs"; }

protected:

    testing::ScopedSandbox sandbox_;
    // The installs below read and would write the Uninstall key: a registry
    // of this test's own, empty at the start and gone at the end.
    testing::ScopedRegistry registry_;
    testing::ScopedEnv local_{"LOCALAPPDATA", Local().c_str()};
    testing::ScopedEnv roaming_{"APPDATA", Roaming().c_str()};
    clock::TimePoint now_ = testing::LocalTimePoint(2026, 1, 27, 11, 22, 12);
    testing::FakeClock clock_{now_};
};

// What the program does once the row has planted its link.
enum class Act {
    Log,       // an installer logger is made and writes an entry
    Settings,  // the page stores a language and reads it back
    Profile,   // the shell readies the web view's profile folder
};

TEST_F(HostileUser, NothingOutsideChangesAndEachRefusalIsTheOneExpected) {
    struct Row {
        const char* what;
        std::function<bool(HostileUser&, testing::ScopedLinks&)> plant;  // false: could not be planted
        Act act;
    };
    const std::vector<Row> rows = {
        {"a link at the per-user folder; logging",
         [](HostileUser& t, testing::ScopedLinks& links) { return links.Make(t.Elsewhere(), t.UserFolder()); }, Act::Log},
        {"a link at the per-user folder; settings",
         [](HostileUser& t, testing::ScopedLinks& links) { return links.Make(t.Elsewhere(), t.UserFolder()); }, Act::Settings},
        {"a link at the logs folder",
         [](HostileUser& t, testing::ScopedLinks& links) {
             fs::create_directories(t.UserFolder());
             return links.Make(t.Elsewhere(), t.Logs());
         },
         Act::Log},
        {"a link at today's log file",
         [](HostileUser& t, testing::ScopedLinks& links) {
             fs::create_directories(t.Logs());
             return links.Make(t.Elsewhere() / "victim.txt", t.Logs() / "2026-01-27-installer.log");
         },
         Act::Log},
        {"a hard link as today's log file",
         [](HostileUser& t, testing::ScopedLinks&) {
             fs::create_directories(t.Logs());
             std::error_code ec;
             fs::create_hard_link(t.Elsewhere() / "victim.txt", t.Logs() / "2026-01-27-installer.log", ec);
             return !ec;
         },
         Act::Log},
        {"a link at the settings file",
         [](HostileUser& t, testing::ScopedLinks& links) {
             fs::create_directories(t.UserFolder());
             return links.Make(t.Elsewhere() / "victim.txt", t.UserFolder() / "config.json");
         },
         Act::Settings},
        {"a hard link as the settings file",
         [](HostileUser& t, testing::ScopedLinks&) {
             fs::create_directories(t.UserFolder());
             std::error_code ec;
             fs::create_hard_link(t.Elsewhere() / "victim.txt", t.UserFolder() / "config.json", ec);
             return !ec;
         },
         Act::Settings},
        {"a link at the web view's profile folder",
         [](HostileUser& t, testing::ScopedLinks& links) { return links.Make(t.Elsewhere(), t.Native(t.Roaming()) / kProfileName); },
         Act::Profile},
        {"a link inside the web view's profile folder",
         [](HostileUser& t, testing::ScopedLinks& links) {
             fs::create_directories(t.Native(t.Roaming()) / kProfileName);
             return links.Make(t.Elsewhere(), t.Native(t.Roaming()) / kProfileName / "EBWebView");
         },
         Act::Profile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a clean profile.
        for (const fs::path& p : {UserFolder(), Native(Roaming()) / kProfileName}) fs::remove_all(p);
        testing::ScopedLinks links;
        ASSERT_TRUE(row.plant(*this, links)) << "could not plant it";
        const testing::Tree before = testing::TreeOf(Elsewhere());
        const std::string victim = testing::ReadFile(Elsewhere() / "victim.txt");

        switch (row.act) {
            case Act::Log: {
                ::testing::internal::CaptureStderr();
                auto log = NewLogger("installer", LogLevel::Info);
                log->SetOutput(nullptr);
                log->Info("installed to %s", "C:\\Apps\\Lumora\ninjected line");
                log->Error("a second entry");
                const std::string said = ::testing::internal::GetCapturedStderr();
                // Told once, on standard error, whatever the number of entries.
                EXPECT_NE(said.find("not logging to "), std::string::npos) << said;
                EXPECT_EQ(said.find("not logging to "), said.rfind("not logging to ")) << said;
                break;
            }
            case Act::Settings: {
                auto stored = WriteLanguage("en");
                ASSERT_FALSE(stored);
                EXPECT_EQ(stored.error().Condition(), ErrorCondition::Link) << stored.error().Message();
                EXPECT_TRUE(stored.error().Message().starts_with("failed to")) << stored.error().Message();
                // Read back: the default or an error, never what was refused.
                auto read = ReadLanguage();
                EXPECT_TRUE(!read || *read != "en") << *read;
                break;
            }
            case Act::Profile: {
                auto profile = platform::PrepareUserFolder(Roaming(), kProfileName);
                ASSERT_FALSE(profile) << *profile;
                EXPECT_EQ(profile.error().Condition(), ErrorCondition::Link) << profile.error().Message();
                break;
            }
        }
        EXPECT_EQ(testing::TreeOf(Elsewhere()), before);
        EXPECT_EQ(testing::ReadFile(Elsewhere() / "victim.txt"), victim);
    }
}

// Without anything planted the same calls work, so that the rows above fail
// for their links and nothing else.
TEST_F(HostileUser, WithNothingPlantedEverythingWorks) {
    auto log = NewLogger("installer", LogLevel::Info);
    log->SetOutput(nullptr);
    log->Info("entry");
    EXPECT_EQ(testing::ReadFile(Logs() / "2026-01-27-installer.log"), "2026-01-27 11:22:12 [INFO] entry\n");
    ASSERT_TRUE(WriteLanguage("en"));
    EXPECT_EQ(ReadLanguage().value_or(""), "en");
    auto profile = platform::PrepareUserFolder(Roaming(), kProfileName);
    ASSERT_TRUE(profile) << profile.error().Message();
    EXPECT_TRUE(fs::is_directory(Native(*profile)));
}

// Install folders a page can send that name no place an install may go. Each
// fails before the first step, with the failure event, a log line naming the
// reason, and nothing written anywhere (the log aside).
TEST_F(HostileUser, BadInstallFoldersAreRefusedBeforeAnythingIsWritten) {
    const std::string apps = winpath::Join(sandbox_.EngineRoot(), "Apps");
    const std::string longElement(120, 'x');
    struct Row {
        std::string folder;
        std::string reason;  // in the log line
        const char* kind = "folderUnusable";
    };
    constexpr char kNetwork[] = "it is a network name";
    const std::vector<Row> rows = {
        {"Lumora", "it is not absolute"},
        {"Apps\\Lumora", "it is not absolute"},
        {"\\Apps\\Lumora", "it is not absolute"},
        {"C:Lumora", "it is not absolute"},
        {"C:\\", "it is the root of a drive"},
        // Network names, by their form alone: the system may report a
        // share's root as a fixed drive.
        {"\\\\server\\share", kNetwork, "folderNotLocal"},
        {"\\\\host\\share\\Lumora", kNetwork, "folderNotLocal"},
        {"\\\\host@SSL@443\\DavWWWRoot\\Lumora", kNetwork, "folderNotLocal"},
        {"\\\\localhost\\C$\\Lumora", kNetwork, "folderNotLocal"},
        {"\\\\?\\UNC\\host\\share\\Lumora", kNetwork, "folderNotLocal"},
        {"//host/share/Lumora", kNetwork, "folderNotLocal"},
        {"\\\\?\\C:\\Lumora", "it is a device path"},
        {"\\\\.\\C:\\Lumora", "it is a device path"},
        {apps + "\\Lu\nmora", "element \"Lu\\nmora\" is not a name Windows can hold (a control character)"},
        {apps + "\\Lu\tmora", "element \"Lu\\tmora\" is not a name Windows can hold (a control character)"},
        {apps + "\\Lumora.", "(a name ending in a dot or a blank)"},
        {apps + "\\Lumora ", "(a name ending in a dot or a blank)"},
        {apps + "\\..\\Lumora", "(a \".\" or \"..\" element)"},
        {apps + "\\.\\Lumora", "(a \".\" or \"..\" element)"},
        {apps + "\\\\Lumora", "(an empty element)"},
        {apps + "\\Lumora\\", "(an empty element)"},
        {apps + "\\a:b", "a character names cannot hold"},
        {apps + "\\a/b", "a character names cannot hold"},
        {apps + "\\what?", "a character names cannot hold"},
        {apps + "\\CON", "a reserved device name"},
        {apps + "\\nul.txt", "a reserved device name"},
        {apps + "\\Com1\\Lumora", "a reserved device name"},
        {apps + "\\" + longElement + "\\" + longElement, "the longest path the install uses there would have"},
    };
    const fs::path work = Native(winpath::Join(sandbox_.EngineRoot(), "Work"));
    fs::create_directories(work);
    testing::ScopedWorkingDir cwd(work);
    const fs::path logs = Logs();
    fs::create_directories(logs);
    for (const Row& row : rows) {
        SCOPED_TRACE(EscapeControls(row.folder));
        const testing::Tree before = testing::TreeOf(sandbox_.Root());

        testing::FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", testing::json::array({{{"InstallPath", row.folder}}}).dump());

        EXPECT_EQ(testing::Progress(x), (std::vector<std::string>{"10", "0:error"}));
        for (const testing::json& m : x.received) {
            if (m.contains("event") && m["data"]["progress"] == 0) {
                EXPECT_EQ(m["data"]["failure"]["kind"], row.kind);
            }
        }
        std::string log;
        for (const auto& e : fs::directory_iterator(logs)) log += testing::ReadFile(e.path());
        EXPECT_NE(log.find("[ERROR] refused install folder \"" + EscapeControls(row.folder) + "\": "), std::string::npos) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
        fs::remove_all(logs);
        fs::create_directories(logs);
        EXPECT_EQ(testing::TreeOf(sandbox_.Root()), before);
        EXPECT_EQ(testing::RegString(testing::kUninstallKey, "InstallLocation"), "<no key>");
    }
}

// The path limit counts the longest name the install really uses in and
// beside the folder: the payload's deepest file under its staging name in
// the new tree beside the folder, or the journal's temporary file. A folder
// whose longest such path has exactly the limit installs; one character
// more is refused, with the reason, before anything is written.
TEST_F(HostileUser, ThePathLimitCountsTheLongestNameTheInstallUses) {
    auto entries = ArchiveEntryNames(EmbeddedPayload());
    ASSERT_TRUE(entries) << entries.error().Message();
    // The names the install adds, spelt out here as the rule has them.
    const size_t newTree = std::string(".lumora-new").size();
    const size_t staging = std::string(".lumora-new.").size();
    const size_t journal = std::string(".lumora-journal.new").size();
    size_t deepest = staging + std::string(".lumora-install.json").size();
    for (const std::string& entry : *entries) {
        const bool folder = entry.ends_with('/');
        deepest = std::max(deepest, winpath::Clean(entry).size() + (folder ? 0 : staging));
    }
    const size_t extra = std::max(newTree + 1 + deepest, journal);
    const std::string apps = winpath::Join(sandbox_.EngineRoot(), "Apps");
    // A folder of `length` characters below Apps, in elements Windows can hold.
    const auto folderOf = [&](size_t length) {
        std::string folder = apps;
        char letter = 'a';
        while (folder.size() < length) {
            folder += '\\';
            const size_t element = std::min<size_t>(100, length - folder.size());
            folder += std::string(std::max<size_t>(element, 1), letter++);
        }
        return folder;
    };
    const size_t limit = 259;
    ASSERT_LT(apps.size() + 2, limit - extra) << "the sandbox is too deep for this test";
    const fs::path logs = Logs();
    for (const size_t length : {limit - extra, limit - extra + 1}) {
        const std::string folder = folderOf(length);
        ASSERT_EQ(folder.size(), length);
        const bool fits = length + extra <= limit;
        SCOPED_TRACE(fits ? "exactly the limit" : "one more");
        fs::remove_all(logs);
        const testing::Tree before = testing::TreeOf(Native(apps));

        testing::FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", testing::json::array({{{"InstallPath", folder}}}).dump());
        std::string log;
        if (fs::exists(logs))
            for (const auto& e : fs::directory_iterator(logs)) log += testing::ReadFile(e.path());
        if (fits) {
            EXPECT_EQ(testing::Progress(x).back(), "100") << log;
            EXPECT_TRUE(fs::exists(Native(folder) / "Lumora.exe"));
            EXPECT_EQ(testing::RegString(testing::kUninstallKey, "InstallLocation"), folder);
            fs::remove_all(Native(apps));
            (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, testing::kUninstallKey);
        } else {
            EXPECT_EQ(testing::Progress(x), (std::vector<std::string>{"10", "0:error"}));
            EXPECT_NE(log.find("[ERROR] refused install folder \"" + folder +
                               "\": the longest path the install uses there would have " + std::to_string(limit + 1) +
                               " characters, more than 259\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(testing::TreeOf(Native(apps)), before);
            EXPECT_EQ(testing::RegString(testing::kUninstallKey, "InstallLocation"), "<no key>");
        }
    }
}

// The host's stand-in for the machine keeps every name inside the sandbox,
// as Windows keeps ".." at the root of a drive.
TEST(SandboxMapping, NoNameLeadsOutOfTheSandbox) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are the file system's own";
#else
    testing::ScopedSandbox sandbox;
    const fs::path root = fs::weakly_canonical(sandbox.Root());
    for (const char* name : {"C:\\..\\..\\etc\\passwd", "C:\\a\\..\\..\\..\\x", "\\\\..\\..\\..\\x",
                             "\\..\\..\\x", "D:\\..\\drive_c\\..\\..\\x"}) {
        SCOPED_TRACE(name);
        const fs::path mapped = fs::weakly_canonical(platform::NativePath(name));
        const auto rel = mapped.lexically_relative(root);
        EXPECT_FALSE(rel.empty() || rel.begin()->string() == "..") << mapped;
    }
#endif
}

}  // namespace
}  // namespace lumora
