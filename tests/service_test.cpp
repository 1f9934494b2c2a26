// Whole installs driven through the bridge core, as the page drives them:
// JSON calls in, events and the reply recorded, the real engine underneath.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "installer/install_record.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/service.h"
#include "installer/shortcut.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resources.h"
#include "shell/bridge.h"
#include "shell/exit.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_shell.h"
#include "tests/support/links.h"
#include "tests/support/product_process.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumora {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeShell;
using testing::Progress;
using testing::RegString;

using testing::kRunKey;
using testing::kUninstallKey;

// A copy of an archive whose entry `index` (or its last one) fails its CRC
// check.
std::vector<std::byte> WithBadCrc(std::span<const std::byte> zip, std::optional<uint32_t> index = std::nullopt) {
    // The archive is copied first because callers pass the embedded payload, which other shells in
    // the same test still use unbroken.
    std::vector<std::byte> out(zip.begin(), zip.end());
    // Zip fields are little-endian, so the low byte comes first: the bytes 05 00 read as 5.
    auto u16 = [&](size_t at) { return uint32_t(out[at]) | uint32_t(out[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The record that ends a zip is 22 bytes long when no archive comment follows it, so it is
    // found by counting back from the end. In a 1000-byte archive it starts at 978. An archive
    // with a comment would need a search for it instead.
    const size_t eocd = out.size() - 22;
    const uint32_t count = u16(eocd + 10);
    // Indexes count from 0, so an archive of five entries has its last at 4. The archive must have
    // at least one entry, since count - 1 would wrap around on none.
    const uint32_t bad = index.value_or(count - 1);
    size_t rec = u32(eocd + 16);
    // Central directory records vary in length and can only be walked in turn: 46 fixed bytes,
    // then the name, the extra field and the comment, whose lengths stand at 28, 30 and 32. A
    // record with an 18-byte name and nothing else is 64 bytes long.
    for (uint32_t i = 0; i < bad; ++i) rec += 46 + u16(rec + 28) + u16(rec + 30) + u16(rec + 32);
    const size_t local = u32(rec + 42);
    // The checksum stands both in the central record and in the entry's local header. Flipping the
    // same byte in both keeps the two in agreement, so the archive still looks consistent and the
    // mismatch shows against the unpacked content.
    for (size_t at : {rec + 16, local + 14}) out[at] ^= std::byte{0xff};
    return out;
}
// Leaving the index out picks the last entry, so the failure has the rest of the archive ahead of
// it.
std::vector<std::byte> WithBadLastCrc(std::span<const std::byte> zip) { return WithBadCrc(zip); }

// Fixture for whole installs against a folder tree, registry and environment of the test's own.
// Tests that loop over cases also call SetUp and TearDown themselves for each case, so both must
// be able to run more than once in one test and must not count on finding anything in place.
class Install : public ::testing::Test {
protected:
    // Puts registry and Desktop into the state of a machine without the product. The result of
    // deleting the key is dropped, because on a first run there is no key to delete.
    void SetUp() override {
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        auto desktop = GetDesktopPath();
        ASSERT_TRUE(desktop) << desktop.error().Message();
        shortcut_ = platform::NativePath(winpath::Join(*desktop, "Lumora.lnk"));
        // Removing a path that does not exist is no error, and an empty folder goes like a file
        // does, which also clears what the blocked case of OutcomesByRequest puts here.
        fs::remove(shortcut_);
        auto run = platform::RegKey::Create(platform::RegRoot::CurrentUser, kRunKey, platform::kKeySetValue);
        ASSERT_TRUE(run);
        // A marker in place of a real command: a test can tell a Run value the install wrote from
        // one it left alone. Writing it anew each time also wipes the value an earlier case with
        // auto start has set.
        ASSERT_TRUE(run->SetString("Lumora", "stale"));
    }
    void TearDown() override {
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        // The Desktop may lie outside the sandbox, so the shortcut has to be removed by name here.
        fs::remove(shortcut_);
    }

    // Gives the name as the engine writes it, with backslashes. Checks on disk have to pass it
    // through NativePath first.
    std::string Folder(std::string_view rel) const { return winpath::Join(sandbox_.EngineRoot(), rel); }

    // Every file of the payload is in `folder` with the product's bytes.
    void ExpectProduct(const std::string& folder) {
        const fs::path root = platform::NativePath(folder);
        EXPECT_TRUE(fs::is_directory(root / "core"));
        // The expected bytes come from the product directory of the build, not from the archive,
        // so a payload packed wrongly fails here too. Other files in the folder are not looked at,
        // which lets tests with a user's file use the same check.
        for (const char* f : {"core/lumoraCore.exe", "lumora-uninstaller.exe", "lumora-updater.exe", "Lumora.exe"})
            EXPECT_EQ(testing::ReadFile(root / f), testing::ReadFile(fs::path(LUMORA_TEST_PRODUCT_DIR) / f)) << f;
    }

    // No backup folder is left beside the install folder.
    void ExpectNoBackup(const std::string& folder) {
        const fs::path native = platform::NativePath(folder);
        // Looks at the siblings of the install folder, since a backup is the folder's own name
        // with a suffix. The parent folder must exist, or the iterator throws.
        for (const auto& e : fs::directory_iterator(native.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".backup_"), std::string::npos) << e.path();
    }

    std::string Log() {
        std::string all;
        const fs::path dir = platform::NativePath(getLogDir());
        // Before anything is logged there may be no log folder, which reads as an empty log. The
        // files are joined in whatever order the folder lists them, so tests search for single
        // lines and never compare the whole.
        if (!fs::exists(dir)) return all;
        for (const auto& e : fs::directory_iterator(dir)) all += testing::ReadFile(e.path());
        return all;
    }

    // The order of these members matters: the two environment variables below are built with
    // Folder(), which needs sandbox_ to exist already. Destruction runs the other way round, so
    // the sandbox goes last.
    testing::ScopedSandbox sandbox_;
    testing::ScopedRegistry registry_;
    testing::ScopedHiddenDesktop hiddenDesktop_;  // the product started below needs no Wine desktop
    // The default install folder is worked out from this variable, so an install without a path
    // also stays inside the sandbox.
    testing::ScopedEnv programFiles_{"ProgramFiles", Folder("Program Files").c_str()};
    testing::ScopedEnv localAppData_{"LOCALAPPDATA", Folder("Local").c_str()};
    fs::path shortcut_;
};

// Runs a full install for each kind of request and checks all it leaves: events, files, Uninstall
// key, shortcut, Run value, log and install record. Cases that share a folder install over what
// the case before left there.
TEST_F(Install, OutcomesByRequest) {
    struct Case {
        const char* name;
        const char* args;  // %F stands for the install folder
        // The request names no folder, so the install must choose Program Files\Lumora by itself.
        bool defaultFolder;
        std::vector<std::string> events;
        bool shortcut;  // made
        bool autoStart;
        bool blocked = false;  // a folder has the shortcut's name on the Desktop
    };
    // The lists differ in 80 alone, the step for the shortcut. It is reported when a shortcut was
    // asked for, even if making it then fails, as the last case shows.
    const std::vector<std::string> withShortcut{"10", "30", "40", "60", "70", "80", "90", "100"};
    const std::vector<std::string> without{"10", "30", "40", "60", "70", "90", "100"};
    // Members left out of a request count as false, or as the default folder for the path, and
    // member names match in any letter case. A shortcut that cannot be made does not fail the
    // install: that case still runs to 100.
    const Case cases[] = {
        {"shortcut", R"([{"InstallPath":"%F","AutoStart":false,"CreateShortcut":true}])", false, withShortcut, true, false},
        {"no shortcut", R"([{"InstallPath":"%F","AutoStart":false,"CreateShortcut":false}])", false, without, false, false},
        {"auto start alone", R"([{"InstallPath":"%F","AutoStart":true,"CreateShortcut":false}])", false, without, false, true},
        {"empty request", R"([{}])", true, without, false, false},
        {"lower-case member", R"([{"installpath":"%F","createshortcut":true}])", false, withShortcut, true, false},
        {"shortcut that cannot be made", R"([{"InstallPath":"%F","AutoStart":false,"CreateShortcut":true}])", false,
         withShortcut, false, false, true},
    };
    // A folder in the shortcut's way only on a Desktop of the test's own (the
    // sandbox's, on the host): under Wine it is the user's home folder, which
    // other programs use at the same time.
    const bool ownDesktop = shortcut_.string().starts_with(sandbox_.Root().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.blocked && !ownDesktop) continue;
        // The framework has run SetUp once already; running it again for each case takes away the
        // key and the Run value of the case before.
        SetUp();
        const std::string folder = c.defaultFolder ? Folder("Program Files\\Lumora") : Folder("Apps\\Lumora");
        std::string args = c.args;
        // The path goes into JSON text, so its backslashes must be escaped: dump() turns C:\Apps
        // into "C:\\Apps", and the substr drops the quotes at both ends because the template has
        // its own.
        if (auto at = args.find("%F"); at != std::string::npos) args.replace(at, 2, json(folder).dump().substr(1, json(folder).dump().size() - 2));

        // This must come after SetUp, which would remove the empty folder again.
        if (c.blocked) fs::create_directories(shortcut_);

        FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", args);
        EXPECT_EQ(Progress(x), c.events);
        EXPECT_EQ(x.reply["result"], json::object());
        EXPECT_FALSE(x.received.back().contains("event")) << "the reply comes after the last event";

        ExpectProduct(folder);
        EXPECT_EQ(RegString(kUninstallKey, "InstallLocation"), folder);
        // The quotes belong to the value, because the path may contain a space, as Program
        // Files\Lumora does.
        EXPECT_EQ(RegString(kUninstallKey, "DisplayIcon"), "\"" + folder + "\\Lumora.exe\"");
        EXPECT_EQ(RegString(kUninstallKey, "QuietUninstallString"), "\"" + folder + "\\lumora-uninstaller.exe\" --quiet");
        EXPECT_EQ(RegString(kUninstallKey, "EstimatedSize"), "dword:52330");
        EXPECT_EQ(RegString(kUninstallKey, "URLInfoAbout"), LUMORA_SITE_URL);
        // Asks for a regular file and not for mere existence, since in the blocked case a folder
        // stands at this path and must not count as a shortcut.
        EXPECT_EQ(fs::is_regular_file(shortcut_), c.shortcut);
        // Without auto start the value already there is neither rewritten nor deleted.
        EXPECT_EQ(RegString(kRunKey, "Lumora", platform::RegRoot::CurrentUser),
                  c.autoStart ? "\"" + folder + "\\Lumora.exe\"" : "stale");
        EXPECT_NE(Log().find("[INFO] installed to " + folder + "\n"), std::string::npos) << Log();
        // The record names every file, the folders made, and the finishing
        // touches as made.
        auto record = ParseInstallRecord(testing::ReadFile(platform::NativePath(folder) / ".lumora-install.json"));
        ASSERT_TRUE(record) << record.error().Message();
        EXPECT_EQ(record->InstallLocation, folder);
        std::vector<std::string> files;
        for (const InstalledFile& f : record->Files) files.push_back(f.Path);
        // The order is compared as well, and the size check below relies on it by taking the last
        // file to be Lumora.exe.
        EXPECT_EQ(files, (std::vector<std::string>{"core/lumoraCore.exe", "lumora-uninstaller.exe", "lumora-updater.exe",
                                                   "Lumora.exe"}));
        EXPECT_EQ(record->Files.back().Size, fs::file_size(platform::NativePath(folder) / "Lumora.exe"));
        // Folders are named relative to the install folder, which is itself the dot. Both count as
        // made even when a case installs over an earlier one.
        EXPECT_EQ(record->Folders, (std::vector<std::string>{".", "core"}));
        // The record tells what was done, not what was asked: the blocked case wanted a shortcut,
        // yet the field is empty.
        EXPECT_EQ(record->Shortcut, c.shortcut ? platform::EngineName(shortcut_) : "");
        EXPECT_EQ(record->AutoStart, c.autoStart);

        // The page asks for the default folder next time: the registered one.
        const auto best = shell.Call("GetBestInstallPath", "[]");
        // With the key in place the registered folder wins over the default, so most cases get
        // Apps\Lumora back here and not Program Files\Lumora.
        EXPECT_EQ(best.reply["result"], folder);
        TearDown();
    }
}

// A second request while an install runs (a double click, a second
// message) is refused and changes nothing; the first one goes on to the end.
// Closing the window meanwhile waits for the install to end.
TEST_F(Install, ASecondInstallWhileOneRunsIsRefusedAndAClosingWaits) {
    const std::string folder = Folder("Apps\\Lumora");
    const std::string other = Folder("Other\\Lumora");
    FakeShell shell(EmbeddedPayload());
    std::atomic<int> second{0};
    std::atomic<int> closes{0};
    std::atomic<bool> mayCloseDuring{true};
    shell.onEvent = [&](const json& event) {
        const int progress = event["data"]["progress"];
        if (progress == 40 && second == 0) {
            // The first install waits here a while for the second one to
            // be served (its reply is sent after this event, in order).
            second = shell.Send("StartInstall", R"([{"InstallPath":)" + json(other).dump() + "}]");
            std::this_thread::sleep_for(500ms);
        }
        if (progress == 60) mayCloseDuring = shell::MayClose([&] { ++closes; });
    };
    const int first = shell.Send("StartInstall", R"([{"InstallPath":)" + json(folder).dump() + "}]");
    for (int i = 0; i < 1000 && second == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(second, 0);
    const auto refused = shell.Wait(second);
    EXPECT_EQ(refused.reply["error"], "failed to start the install: another install is running");
    const auto done = shell.Wait(first);
    EXPECT_EQ(done.reply["result"], json::object());
    std::vector<std::string> events = Progress(refused);
    for (const std::string& e : Progress(done)) events.push_back(e);
    EXPECT_EQ(events, (std::vector<std::string>{"10", "30", "40", "60", "70", "90", "100"}))
        << "only the first install's events";

    ExpectProduct(folder);
    ExpectNoBackup(folder);
    EXPECT_EQ(RegString(kUninstallKey, "InstallLocation"), folder);
    EXPECT_FALSE(fs::exists(platform::NativePath(other))) << "the refused install touched its folder";

    EXPECT_FALSE(mayCloseDuring) << "the window could close during the install";
    EXPECT_EQ(closes, 1) << "the close put off is carried out once the install has ended";
    EXPECT_TRUE(shell::MayClose([] {}));
}

TEST_F(Install, OverAnEarlierInstallReplacesItsFolderAndRenewsTheKey) {
    const std::string folder = Folder("Apps\\Lumora");
    FakeShell shell(EmbeddedPayload());
    // The braces build a list holding one object, [{"InstallPath": "..."}], the shape the bridge
    // expects for a single argument. The assertion stops the test here if there is no earlier
    // install to go over.
    ASSERT_EQ(Progress(shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump())).back(), "100");

    // The earlier install: an older main program, an old date, a value of its own.
    testing::WriteFile(platform::NativePath(folder) / "Lumora.exe", "earlier");
    {
        auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeySetValue);
        ASSERT_TRUE(key);
        // A date long past cannot equal today's, so the check below proves that the second install
        // wrote the value again.
        ASSERT_TRUE(key->SetString("InstallDate", "20000101"));
        // The install writes no value of this name. That it survives shows the key is updated in
        // place and not deleted and made anew.
        ASSERT_TRUE(key->SetString("Comments", "kept"));
    }
    const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
    EXPECT_EQ(Progress(x).back(), "100");
    ExpectProduct(folder);
    ExpectNoBackup(folder);
    EXPECT_EQ(RegString(kUninstallKey, "InstallDate"), clock::CompactDate(clock::LocalNow()));
    EXPECT_EQ(RegString(kUninstallKey, "Comments"), "kept");
}

// What an interrupted install left (files with reserved staging and
// moved-aside names) goes before the next install, which then stands as a
// first one would; the user's file stays.
TEST_F(Install, AnInterruptedInstallsLeftoversGoFirst) {
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    // The user's file decides the route: without it the folder holds nothing but the product's own
    // names and is set aside whole, with it the install works inside the folder. The leftovers
    // must go either way.
    for (const bool usersFile : {false, true}) {
        SCOPED_TRACE(usersFile ? "in place" : "set aside");
        // The second round must start from the half-done state again and not from the finished
        // install of the first.
        fs::remove_all(native);
        testing::WriteFile(native / "Lumora.exe", "half");
        testing::WriteFile(native / ".lumora-new.Lumora.exe", "half unpacked");
        testing::WriteFile(native / "core" / ".lumora-old.lumoraCore.exe", "moved aside");
        // The reserved prefix goes before the full final name. The record's name starts with a dot
        // itself, hence the two dots in a row.
        testing::WriteFile(native / ".lumora-new..lumora-install.json", "{");
        if (usersFile) testing::WriteFile(native / "notes.txt", "mine");
        FakeShell shell(EmbeddedPayload());
        EXPECT_EQ(Progress(shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump())).back(), "100");
        ExpectProduct(folder);
        ExpectNoBackup(folder);
        std::vector<std::string> reserved;
        // Searches the whole relative name, so a leftover inside core is found as well. A finished
        // install has one such name, its record.
        for (const auto& [name, content] : testing::TreeOf(native))
            if (name.find(".lumora-") != std::string::npos) reserved.push_back(name);
        EXPECT_EQ(reserved, (std::vector<std::string>{".lumora-install.json"}));
        EXPECT_EQ(fs::exists(native / "notes.txt"), usersFile);
    }
}

TEST_F(Install, FailedExtractionPutsTheEarlierInstallBack) {
    const std::string folder = Folder("Apps\\Lumora");
    {
        FakeShell first(EmbeddedPayload());
        ASSERT_EQ(Progress(first.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump())).back(), "100");
    }
    // Bytes that the payload does not contain, so finding them afterwards means the old file came
    // back and was not simply unpacked again.
    testing::WriteFile(platform::NativePath(folder) / "Lumora.exe", "earlier");
    {
        auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeySetValue);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetString("InstallDate", "20000101"));
    }

    // Declared ahead of the shell so that the bytes outlive it.
    const auto broken = WithBadLastCrc(EmbeddedPayload());
    FakeShell shell(broken);
    const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}, {"CreateShortcut", true}}}).dump());
    // The failure ends the run after 60. The shortcut was asked for, but its step is never
    // reached, and neither is the one that renews the key.
    EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
    EXPECT_EQ(testing::ReadFile(platform::NativePath(folder) / "Lumora.exe"), "earlier");
    ExpectNoBackup(folder);
    EXPECT_EQ(RegString(kUninstallKey, "InstallDate"), "20000101");
    EXPECT_FALSE(fs::exists(shortcut_));
    EXPECT_NE(Log().find("[ERROR] failed to extract payload: "), std::string::npos) << Log();
}

TEST_F(Install, FailedExtractionIntoANewFolderLeavesNothing) {
    const std::string folder = Folder("Apps\\Fresh");
    const auto broken = WithBadLastCrc(EmbeddedPayload());
    FakeShell shell(broken);
    const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
    EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
    EXPECT_EQ(RegString(kUninstallKey, "InstallLocation"), "<no key>");
    // Neither the entries before the failed one nor the folders made for them.
    EXPECT_FALSE(fs::exists(platform::NativePath(folder)));
    // Apps did not exist before either, so the clean-up has to reach above the install folder to
    // the parents made on the way to it.
    EXPECT_FALSE(fs::exists(platform::NativePath(Folder("Apps"))));
}

// The Uninstall key as the page's install leaves it: the values it writes,
// and one of someone else's.
std::map<std::string, std::string> KeyValues() {
    std::map<std::string, std::string> values;
    // Each name gets an entry, whatever RegString returns for one that is not set, so a value that
    // appears or vanishes changes the map just as an altered one does. A value the install newly
    // writes must be added here to be compared.
    for (const char* name : {"DisplayName", "Publisher", "DisplayVersion", "InstallDate", "InstallLocation",
                             "UninstallString", "QuietUninstallString", "EstimatedSize", "DisplayIcon", "NoModify",
                             "NoRepair", "URLInfoAbout", "URLUpdateInfo", "SystemComponent", "IsMinorUpgrade",
                             "IsVersionChecked", "InstallSource", "Comments"})
        values[name] = RegString(kUninstallKey, name);
    return values;
}

// Fails each step of the install in turn, over an earlier install that is
// set aside and over one that is installed into in place (it holds a file of
// the user's): the folder, every byte in it, the folder beside it and the
// Uninstall key stay exactly as they were. The stop refused and the key
// refused are staged only on the host (tests/posix/service_refusals_test).
TEST_F(Install, AFailedStepLeavesEverythingAsItWas) {
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    const auto payload = EmbeddedPayload();
    struct Case {
        const char* what;
        bool inPlace;
        // Each case owns its archive, so the broken copies live until the loop below has used
        // them.
        std::vector<std::byte> archive;
        std::function<void()> stage;  // the fault, or null
        const char* logged;
    };
    std::vector<Case> cases;
    // Eight cases: each of four entries fails once per route. Entry 0 is left out because it is
    // the core/ folder and has no content to check. With k = 1 no file has been unpacked before
    // the fault, with k = 4 three have.
    for (uint32_t k = 1; k <= 4; ++k)
        for (const bool inPlace : {false, true})
            cases.push_back({"a file entry failing its check", inPlace, WithBadCrc(payload, k), nullptr,
                             "[ERROR] failed to extract payload: failed to extract "});
    // The set-aside name taken at this time of day: the folder stays in place.
    testing::FakeClock clock(testing::LocalTimePoint(2026, 3, 4, 5, 6, 7));
    // The clock stands at 05:06:07, which gives the suffix 050607. With that name taken nothing
    // can be set aside, so although the folder holds only product files the install must undo its
    // work in place.
    cases.push_back({"set-aside refused, then the last entry failing", false, WithBadLastCrc(payload),
                     [&] { fs::create_directories(platform::NativePath(folder + ".backup_050607")); },
                     "[ERROR] failed to extract payload: "});
    // A folder where the record goes.
    cases.push_back({"the record refused", true, std::vector<std::byte>(payload.begin(), payload.end()),
                     [&] {
                         // The file must go first, since the folder takes its name. The folder is
                         // given content because an empty one might be replaced, while a file
                         // cannot be renamed over one that is not empty.
                         fs::remove(native / ".lumora-install.json");
                         testing::WriteFile(native / ".lumora-install.json" / "mine.txt", "mine");
                     },
                     "[ERROR] failed to write install record: "});
    for (const Case& c : cases) {
        // The index tells apart cases with the same description: entry 3 in place, for example, is
        // number 5.
        SCOPED_TRACE(std::string(c.what) + (c.inPlace ? ", in place" : ", set aside") + " " +
                     std::to_string(&c - cases.data()));
        SetUp();
        {
            FakeShell earlier(payload);
            ASSERT_EQ(Progress(earlier.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump())).back(),
                      "100");
        }
        testing::WriteFile(native / "Lumora.exe", "earlier main program");
        // A file that is not in the payload keeps the folder from being set aside, which forces
        // the in-place route.
        if (c.inPlace) testing::WriteFile(native / "settings.ini", "the user's");
        {
            auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, kUninstallKey, platform::kKeySetValue);
            ASSERT_TRUE(key);
            ASSERT_TRUE(key->SetString("InstallDate", "20000101"));
            ASSERT_TRUE(key->SetString("Comments", "kept"));
        }
        // The fault is staged after the earlier install, which has to succeed, and before the
        // snapshot, so that what was planted counts as part of the state to be kept.
        if (c.stage) c.stage();
        // Taken from the parent folder, so a backup left beside the install folder would show up
        // as a difference.
        const testing::Tree before = testing::TreeOf(native.parent_path());
        const auto keyBefore = KeyValues();

        FakeShell shell(c.archive);
        const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}, {"CreateShortcut", true}}}).dump());
        // The same events for every case: a refused record also fails before 70 is reported, so
        // the key has not been touched by then.
        EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
        EXPECT_EQ(testing::TreeOf(native.parent_path()), before);
        EXPECT_EQ(KeyValues(), keyBefore);
        EXPECT_FALSE(fs::exists(shortcut_));
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        TearDown();
        // Clears the backup name planted by a case too. The clock does not move, so it would still
        // be taken for the next one.
        fs::remove_all(native.parent_path());
    }
}

// A payload that fails its checks is the installer's own damage, and the
// page (and the simple window, another client of the same event) says so
// with the damaged-payload reason, never as an unexplained failure: an
// entry whose data fails its CRC, data that does not inflate, an archive
// cut short; into a new folder and into one installed into in place.
TEST_F(Install, ADamagedPayloadIsReportedAsDamaged) {
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    const auto payload = EmbeddedPayload();
    // The archive with the middle byte of entry `index`'s stored data changed.
    const auto withBadData = [&](uint32_t index) {
        std::vector<std::byte> out(payload.begin(), payload.end());
        auto u16 = [&](size_t at) { return uint32_t(out[at]) | uint32_t(out[at + 1]) << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        size_t rec = u32(out.size() - 22 + 16);
        for (uint32_t i = 0; i < index; ++i) rec += 46 + u16(rec + 28) + u16(rec + 30) + u16(rec + 32);
        const size_t local = u32(rec + 42);
        out[local + 30 + u16(local + 26) + u16(local + 28) + u32(rec + 20) / 2] ^= std::byte{0x5a};
        return out;
    };
    struct Case {
        std::string what;
        std::vector<std::byte> archive;
    };
    std::vector<Case> cases;
    for (uint32_t k = 1; k <= 4; ++k) {
        cases.push_back({"entry " + std::to_string(k) + " failing its check", WithBadCrc(payload, k)});
        cases.push_back({"entry " + std::to_string(k) + " with changed data", withBadData(k)});
    }
    cases.push_back({"the archive cut short", std::vector<std::byte>(payload.begin(), payload.begin() + payload.size() / 2)});
    for (const Case& c : cases) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(c.what + (inPlace ? ", in place" : ", new folder"));
            fs::remove_all(native.parent_path());
            if (inPlace) testing::WriteFile(native / "settings.ini", "the user's");
            FakeShell shell(c.archive);
            const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
            ASSERT_FALSE(Progress(x).empty());
            EXPECT_EQ(Progress(x).back(), "0:error");
            const json& failed = x.received.at(x.received.size() - 2);
            EXPECT_EQ(failed["data"]["failure"]["kind"], "damaged") << failed;
            EXPECT_EQ(RegString(kUninstallKey, "InstallLocation"), "<no key>");
        }
    }
    fs::remove_all(native.parent_path());
}

#ifdef _WIN32
// The key refused once the new tree has been swapped in: the swap is undone
// and its journal goes with it, so that the next run finds nothing to
// finish. A volatile Uninstall key, below which no lasting key can be made,
// stands for one that may not be written (the host stages that with the
// stand-in's file rights: tests/posix/service_refusals_test).
TEST_F(Install, AKeyRefusedAfterTheSwapUndoesItWithItsJournal) {
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    HKEY volatileKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(volatileKey);
    fs::create_directories(native.parent_path());
    const testing::Tree before = testing::TreeOf(native.parent_path());

    FakeShell shell(EmbeddedPayload());
    const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
    EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
    EXPECT_EQ(testing::TreeOf(native.parent_path()), before) << "no folder, no new tree, no journal";
    EXPECT_NE(Log().find("[ERROR] failed to write uninstall registry: failed to create registry key: "), std::string::npos)
        << Log();
    EXPECT_EQ(RegString(kUninstallKey, "InstallLocation"), "<no key>");
}
#endif

// A folder with a link at or below it is refused before anything is written,
// and nothing outside it changes. Links are Unix links under Wine, where one
// to a file is told by its final path.
TEST_F(Install, RefusesAFolderWithALinkInIt) {
    if (!testing::ScopedLinks::Supported()) GTEST_SKIP() << "no way to make links here";
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    const fs::path outside = platform::NativePath(Folder("Outside"));
    const struct {
        const char* what;
        const char* link;    // below Apps
        const char* target;  // below Outside
    } cases[] = {
        {"a link to a file", "Lumora\\Lumora.exe", "keep.txt"},
        {"a link to a folder", "Lumora\\core", "folder"},
        {"the install folder itself a link", "Lumora", "folder"},
        {"a link below a folder the payload makes", "Lumora\\core\\lumoraCore.exe", "keep.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // This inner block ends the life of the links before the folders are deleted below.
            testing::ScopedLinks links;
            testing::WriteFile(outside / "keep.txt", "keep");
            testing::WriteFile(outside / "folder" / "inside.txt", "inside");
            testing::WriteFile(native.parent_path() / "readme.txt", "readme");
            const fs::path link = platform::NativePath(winpath::Join(Folder("Apps"), c.link));
            fs::create_directories(link.parent_path());
            // Where the install folder is itself the link, writing into it first would create a
            // real folder under the name the link needs.
            if (link != native) testing::WriteFile(native / "readme.txt", "the user's");
            ASSERT_TRUE(links.Make(outside / c.target, link));
            const testing::Tree before = testing::TreeOf(native.parent_path());
            const testing::Tree outsideBefore = testing::TreeOf(outside);

            FakeShell shell(EmbeddedPayload());
            const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
            // The check comes right after 10, so 30 is never reported and no step that changes
            // something has begun.
            EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "0:error"}));
            // The page is told why: the folder cannot be used, for the link.
            const json& failed = x.received.at(x.received.size() - 2);
            // The reply is the last message received, so the failure event is the one before it.
            EXPECT_EQ(failed["data"]["failure"]["kind"], "folderUnusable") << failed;
            // The page gets the name of the link itself, for example Apps\Lumora\core, and not
            // just that of the install folder.
            EXPECT_EQ(failed["data"]["failure"]["file"], winpath::Join(Folder("Apps"), c.link)) << failed;
            EXPECT_EQ(testing::TreeOf(native.parent_path()), before);
            EXPECT_EQ(testing::TreeOf(outside), outsideBefore);
            EXPECT_EQ(RegString(kUninstallKey, "InstallLocation"), "<no key>");
            const std::string linkName = winpath::Join(Folder("Apps"), c.link);
            EXPECT_NE(Log().find("[ERROR] failed to check install folder " + folder + ": " + linkName + " is a link\n"),
                      std::string::npos)
                << Log();
        }
        // The error_code overloads keep a failed clean-up from throwing out of the test.
        std::error_code ignored;
        fs::remove_all(native.parent_path(), ignored);
        fs::remove_all(outside, ignored);
    }
}

TEST_F(Install, StopsARunningProduct) {
    // A real copy of the product, started from a folder of its own.
    const std::string elsewhere = Folder("Elsewhere");
    testing::ScopedProcessCleanup cleanup(platform::NativePath(elsewhere));
    testing::CopyProductProgram(platform::NativePath(elsewhere), "Lumora.exe");
    const std::string program = elsewhere + "\\Lumora.exe";
    auto pid = platform::StartDetached(program, "\"" + program + "\"", elsewhere);
    ASSERT_TRUE(pid) << pid.error().Message();
    for (int i = 0; i < 100 && platform::ProcessImageName(*pid) != "Lumora.exe"; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(platform::ProcessImageName(*pid), "Lumora.exe");

    FakeShell shell(EmbeddedPayload());
    const std::string folder = Folder("Apps\\Lumora");
    const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
    // The bar stays at 10 while the product is being closed.
    EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "70", "90", "100"}));
    EXPECT_EQ(Waits(x), (std::vector<std::string>{"10 closingProduct Lumora.exe", "10 over"}));
    EXPECT_NE(platform::ProcessImageName(*pid), "Lumora.exe");
    ExpectProduct(folder);
}

TEST_F(Install, PageFacingMethodsAnswerThroughTheBridge) {
    FakeShell shell(EmbeddedPayload());
    // SetUp has deleted the Uninstall key, so the answer falls back to the ProgramFiles variable
    // of the fixture.
    EXPECT_EQ(shell.Call("GetBestInstallPath", "[]").reply["result"], Folder("Program Files\\Lumora"));
    EXPECT_EQ(shell.Call("GetLanguage", "[]").reply["result"], "zh");
    EXPECT_EQ(shell.Call("SetLanguage", R"(["en"])").reply["result"], json::object());
    EXPECT_EQ(shell.Call("GetLanguage", "[]").reply["result"], "en");

    std::string title;
    shell.onSelectFolder = [&](std::string_view t) -> Result<std::string> {
        title = t;
        return std::string("D:\\");
    };
    // The picked folder is passed on exactly as chosen, with no product folder added.
    EXPECT_EQ(shell.Call("SelectInstallDir", "[]").reply["result"], "D:\\");
    EXPECT_EQ(title, "选择安装目录");
    // Without a handler the picker acts as if the user had closed it, which reaches the page as an
    // error and not as an empty path.
    shell.onSelectFolder = nullptr;
    EXPECT_EQ(shell.Call("SelectInstallDir", "[]").reply["error"], "cancelled by user");

    // No Uninstall key: the launch fails with its own message.
    EXPECT_EQ(shell.Call("LaunchApp", "[]").reply["error"], "应用程序未找到安装路径");
    // Nothing has been logged today: there is no log to open.
    EXPECT_EQ(shell.Call("OpenLog", "[]").reply["error"],
              "there is no installer log of today: " + TodaysLogFile(product::kInstallerLogName));
}

TEST(Bridge, ASlowCallHoldsUpNoOther) {
    testing::ScopedSandbox sandbox;
    FakeShell shell(EmbeddedPayload());
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    shell.onSelectFolder = [&](std::string_view) -> Result<std::string> {
        std::unique_lock lock(mu);
        // The condition covers both a spurious wake-up and a release that was set before this
        // thread began to wait.
        cv.wait(lock, [&] { return release; });
        return std::string("E:\\Apps");
    };
    // Send returns the call's id at once, while Call waits for the reply. The id is what Wait uses
    // below to pick out this answer.
    const int picker = shell.Send("SelectInstallDir", "[]");
    // If calls were served one after another this would never return, because the picker waits for
    // a release that is set only afterwards.
    const auto other = shell.Call("GetLanguage", "[]");
    EXPECT_EQ(other.reply["result"], "zh") << "answered while the picker is open";
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(shell.Wait(picker).reply["result"], "E:\\Apps");
}

TEST(Bridge, MalformedMessagesAreDroppedAndServingGoesOn) {
    testing::ScopedSandbox sandbox;
    FakeShell shell(EmbeddedPayload());
    // The last text is valid JSON with a usable id, but its argument is 2,097,152 characters long.
    // It must be dropped for its size: had it been read, an error about the argument count would
    // come back under id 99.
    for (const std::string& text : {std::string("not json"), std::string("[1,2]"), std::string(R"({"method":"GetLanguage"})"),
                                   std::string(R"({"id":{},"method":"GetLanguage"})"),
                                   R"({"id":99,"method":"GetLanguage","args":[")" + std::string(2 << 20, 'x') + "\"]}"})
        shell.SendRaw(text);
    // This one has an id that can be answered, a string, so it gets an error reply instead of
    // being dropped.
    shell.SendRaw(R"({"id":"s1","args":[]})");
    // Malformed messages are refused at once, so anything they answered
    // would come before the reply to the next good call.
    const auto x = shell.Call("GetLanguage", "[]");
    // Compares everything received, in order: one error for s1, then the good reply. A reply to
    // any of the dropped messages would make the list longer.
    EXPECT_EQ(x.received, (std::vector<json>{json{{"id", "s1"}, {"error", "call names no method"}}, x.reply}));
    EXPECT_EQ(x.reply["result"], "zh");
}

TEST(Bridge, RefusesBadCallsWithoutRunningThem) {
    testing::ScopedSandbox sandbox;
    FakeShell shell(EmbeddedPayload());
    struct Case {
        const char* method;
        const char* args;
        const char* error;
    };
    // The cases cover the method's name, the shape of the argument list, its length and the types
    // inside it. A wrong member is reported with its name, and the last case passes a bare object
    // where a list is needed.
    const Case cases[] = {
        {"NoSuchMethod", "[]", "no method named NoSuchMethod"},
        {"SetLanguage", "[]", "SetLanguage takes 1 argument(s), got 0"},
        {"GetBestInstallPath", "[1]", "GetBestInstallPath takes 0 argument(s), got 1"},
        {"SetLanguage", "[42]", "cannot decode argument 1 of SetLanguage: want a string, got number"},
        {"StartInstall", "[[]]", "cannot decode argument 1 of StartInstall: want an object, got array"},
        {"StartInstall", R"([{"AutoStart":"yes"}])",
         "cannot decode argument 1 of StartInstall: member AutoStart: want a boolean, got string"},
        {"StartInstall", R"({"InstallPath":"x"})", "arguments of StartInstall are not a list"},
    };
    for (const Case& c : cases) {
        const auto x = shell.Call(c.method, c.args);
        // A reply without an error reads as an empty string, so a call accepted by mistake fails
        // the comparison and does not throw.
        EXPECT_EQ(x.reply.value("error", ""), c.error) << c.method << " " << c.args;
        EXPECT_EQ(Progress(x).size(), 0u) << "nothing ran";
    }
}

}  // namespace
}  // namespace lumora
