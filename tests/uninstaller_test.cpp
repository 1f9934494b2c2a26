// The uninstaller as Windows and deployment tools run it: a whole install
// through the install service, then the installed lumora-uninstaller.exe
// started from the Uninstall key's command line, its exit status read back,
// and the machine compared with its state before the install. On Windows
// this runs under Wine in a prefix of its own (tests/windows/uninstaller.cmake)
// with the real registry, shell and list of installed programs, and the
// dialogs are found and answered on a virtual X display with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/config.h"
#include "installer/journal.h"
#include "installer/registry.h"
#include "installer/logger.h"
#include "installer/shortcut.h"
#include "platform/automation.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/product_process.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/ui_language.h"
#include "platform/wintext.h"
#include "product/uninstaller_texts.h"
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::kRunKey;
using testing::kUninstallKey;

constexpr char kOtherUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoraTestOther";

// The uninstaller's exit statuses (product/uninstaller.h).
constexpr int kDone = 0;
constexpr int kRestartNeeded = 3010;
constexpr int kNotInstalled = 1605;
constexpr int kCancelled = 1602;

// Every file and folder below a root with the files' contents, by path
// relative to the root, leaving out the given subtrees.
using Tree = std::map<std::string, std::string>;

std::string ShortcutTarget(const fs::path& file) {
    platform::ComApartment com;
    auto target = platform::ReadShortcutTarget(platform::EngineName(file));
    return target ? *target : "<unreadable: " + target.error().Message() + ">";
}

Tree Snapshot(const fs::path& root, const std::vector<fs::path>& skip) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string rel = path.lexically_relative(root).generic_string();
        if (it->is_symlink())
            tree[rel] = "<link>";
        else if (it->is_directory())
            tree[rel] = "<folder>";
        else if (rel.ends_with(".lnk"))  // the shortcut file holds times of its target
            tree[rel] = "<shortcut to " + ShortcutTarget(path) + ">";
        else
            tree[rel] = testing::ReadFile(path);
    }
    return tree;
}

// What differs between two trees, one line a path.
std::string Differences(const Tree& got, const Tree& want) {
    std::string out;
    for (const auto& [path, content] : got)
        if (!want.contains(path))
            out += "  extra: " + path + "\n";
        else if (want.at(path) != content)
            out += "  changed: " + path + "\n";
    for (const auto& [path, content] : want)
        if (!got.contains(path)) out += "  missing: " + path + "\n";
    return out;
}

bool KeyExists(const char* key) {
    return platform::RegKey::Open(platform::RegRoot::LocalMachine, key, platform::kKeyQueryValue).has_value();
}

// A program and its arguments as a command line in the registry names them:
// the program in double quotes, then the arguments, separated by blanks.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

Command ParseCommand(const std::string& line) {
    Command c;
    if (!line.starts_with('"')) return c;
    const size_t close = line.find('"', 1);
    c.program = line.substr(1, close - 1);
    std::string rest = close == std::string::npos ? std::string() : line.substr(close + 1);
    for (size_t at = 0; at < rest.size();) {
        const size_t blank = rest.find(' ', at);
        const size_t end = blank == std::string::npos ? rest.size() : blank;
        if (end > at) c.args.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    return c;
}

#ifdef _WIN32
// The multi-string value that lists what the next restart renames or
// deletes ("\??\" and the name, then the new name or "" for a deletion).
std::vector<std::string> PendingRestartOperations() {
    auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine,
                                      "SYSTEM\\CurrentControlSet\\Control\\Session Manager", platform::kKeyQueryValue);
    if (!key) return {};
    auto value = key->QueryValue("PendingFileRenameOperations");
    if (!value) return {};
    std::vector<std::string> out;
    std::wstring text(reinterpret_cast<const wchar_t*>(value->data.data()), value->data.size() / 2);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(L'\0', at);
        out.push_back(platform::Narrow(text.substr(at, end - at)));
        if (end == std::wstring::npos) break;
        at = end + 1;
    }
    return out;
}

// Each test starts with no deletion pending at the next restart and leaves
// none, failed or not: the prefix outlives the run, and a restart in a later
// test would carry out what an earlier one left.
void ForgetPendingRestartOperations() {
    if (auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine,
                                          "SYSTEM\\CurrentControlSet\\Control\\Session Manager", platform::kKeySetValue))
        (void)key->DeleteValue("PendingFileRenameOperations");
}

bool Pending(const std::vector<std::string>& operations, const std::string& name) {
    for (size_t i = 0; i + 1 < operations.size(); i += 2)
        if (operations[i] == "\\??\\" + name && operations[i + 1].empty()) return true;
    return false;
}
#endif

class Uninstaller : public ::testing::Test {
protected:
    void SetUp() override {
        // Folders every Windows machine has.
        for (const char* folder : {"Temp", "Program Files"}) fs::create_directories(Native(Folder(folder)));
#ifdef _WIN32
        // This account's Desktop is the sandbox's for the test: the "User
        // Shell Folders" value that the shell reads for it, in this Wine
        // prefix's real registry, which the started programs read too.
        auto folders = platform::RegKey::Create(platform::RegRoot::CurrentUser, kUserShellFolders,
                                                platform::kKeySetValue | platform::kKeyQueryValue);
        ASSERT_TRUE(folders);
        ASSERT_TRUE(folders->SetString("Desktop", Folder("Desktop"), platform::kRegExpandSz));
        fs::create_directories(Native(Folder("Desktop")));
        ForgetPendingRestartOperations();
#endif
        auto desktop = GetDesktopPath();
        ASSERT_TRUE(desktop) << desktop.error().Message();
        shortcut_ = Native(winpath::Join(*desktop, "Lumora.lnk"));

        // Leftovers of an earlier run in the same prefix go; other programs'
        // entries are there and must stay.
        ASSERT_TRUE(platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey));
        auto other = platform::RegKey::Create(platform::RegRoot::LocalMachine, kOtherUninstallKey, platform::kKeySetValue);
        ASSERT_TRUE(other && other->SetString("DisplayName", "Another program"));
        auto run = platform::RegKey::Create(platform::RegRoot::CurrentUser, kRunKey,
                                            platform::kKeySetValue | platform::kKeyQueryValue);
        ASSERT_TRUE(run && run->SetString("LumoraTestOther", "\"C:\\Other\\other.exe\""));
        (void)run->DeleteValue("Lumora");
    }

    void TearDown() override {
        testing::KillProcessesRunningFrom(sandbox_.Root());
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kOtherUninstallKey);
        if (auto run = platform::RegKey::Open(platform::RegRoot::CurrentUser, kRunKey, platform::kKeySetValue)) {
            (void)run->DeleteValue("Lumora");
            (void)run->DeleteValue("LumoraTestOther");
        }
#ifdef _WIN32
        if (auto folders = platform::RegKey::Open(platform::RegRoot::CurrentUser, kUserShellFolders, platform::kKeySetValue))
            (void)folders->DeleteValue("Desktop");
        // What this test's uninstalls left for the next restart names files
        // of its sandbox, which goes with the test.
        ForgetPendingRestartOperations();
#endif
    }

    std::string Folder(std::string_view rel) const { return winpath::Join(sandbox_.EngineRoot(), rel); }
    static fs::path Native(const std::string& name) { return platform::NativePath(name); }

    // The machine as far as an install reaches it: the sandbox (the install
    // folder, the Desktop and, on the host, the registry), apart from the
    // per-user settings and logs, the temporary folder (looked at on its
    // own) and the test's own files.
    Tree Machine() const {
        return Snapshot(sandbox_.Root(), {Native(Folder("Local")), Native(Folder("Temp")), Native(Folder("Saved"))});
    }

    // The uninstaller once more in the folder it removed itself from (a
    // copy kept at the install), as a user who kept it would run it again.
    void PutBackUninstaller() {
        fs::create_directories(Native(folder_));
        fs::copy_file(Native(Folder("Saved")) / "lumora-uninstaller.exe", Native(folder_) / "lumora-uninstaller.exe");
    }

    // An install through the service as the page asks for it, into the
    // default folder.
    void Install(bool shortcut, bool autoStart) {
        testing::FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call(
            "StartInstall",
            json::array({{{"InstallPath", ""}, {"CreateShortcut", shortcut}, {"AutoStart", autoStart}}}).dump());
        ASSERT_EQ(testing::Progress(x).back(), "100");
        ASSERT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), folder_);
        ASSERT_TRUE(fs::exists(Native(folder_) / ".lumora-install.json")) << "the install leaves its record";
        fs::remove_all(Native(Folder("Saved")));
        fs::create_directories(Native(Folder("Saved")));
        fs::copy_file(Native(folder_) / "lumora-uninstaller.exe", Native(Folder("Saved")) / "lumora-uninstaller.exe");
        quiet_ = ParseCommand(testing::RegString(kUninstallKey, "QuietUninstallString"));
        interactive_ = ParseCommand(testing::RegString(kUninstallKey, "UninstallString"));
    }

    // Runs an Uninstall key's command as Windows runs it, and waits for the
    // copy it works through to end as well.
    testing::ProgramRun Run(const Command& command) {
        auto run = testing::RunProgram(Native(command.program), command.args);
        WaitForCopies();
        return run;
    }
    void WaitForCopies() {
        for (int i = 0; i < 600 && !testing::ProcessesRunningFrom(Native(Folder("Temp"))).empty(); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(testing::ProcessesRunningFrom(Native(Folder("Temp"))).empty()) << "the copy has ended";
    }

    // The uninstaller's copy leaves nothing in the temporary folder that
    // stays: on the host it deletes its folder; on Windows, where a running
    // program cannot delete its own file, the next restart does.
    void ExpectNoCopyLeft() {
#ifdef _WIN32
        const auto pending = PendingRestartOperations();
        for (const auto& entry : fs::recursive_directory_iterator(Native(Folder("Temp"))))
            EXPECT_TRUE(Pending(pending, platform::EngineName(entry.path()))) << entry.path();
#else
        EXPECT_TRUE(fs::is_empty(Native(Folder("Temp"))));
#endif
    }

    std::string Log() const {
        std::string all;
        const fs::path dir = Native(getLogDir());
        if (!fs::exists(dir)) return all;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().ends_with("-uninstaller.log")) all += testing::ReadFile(e.path());
        return all;
    }

    std::vector<std::string> ProductFiles() const {
        return {"Lumora.exe", "lumora-uninstaller.exe", "lumora-updater.exe", "core/lumoraCore.exe",
                ".lumora-install.json"};
    }

#ifdef _WIN32
    static constexpr char kUserShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    // Wine's own list of installed programs: "key|||display name" lines.
    static std::string InstalledPrograms() { return testing::RunProgram("uninstaller.exe", {"--list"}).output; }
#endif

    testing::ScopedSandbox sandbox_;
    testing::ScopedEnv programFiles_{"ProgramFiles", Folder("Program Files").c_str()};
    testing::ScopedEnv localAppData_{"LOCALAPPDATA", Folder("Local").c_str()};
    testing::ScopedEnv tmp_{"TMP", Folder("Temp").c_str()};
    testing::ScopedEnv temp_{"TEMP", Folder("Temp").c_str()};
    const std::string folder_ = Folder("Program Files\\Lumora");
    fs::path shortcut_;
    Command quiet_;
    Command interactive_;
};

TEST_F(Uninstaller, QuietUninstallLeavesTheMachineAsItWasBeforeTheInstall) {
    const Tree before = Machine();
    ASSERT_NO_FATAL_FAILURE(Install(true, true));
    ASSERT_TRUE(fs::exists(shortcut_));
    ASSERT_NE(testing::RegString(kRunKey, "Lumora", platform::RegRoot::CurrentUser), "<no value>");
    const Tree installed = Machine();
#ifdef _WIN32
    EXPECT_NE(InstalledPrograms().find("Lumora|||Lumora"), std::string::npos);
#endif
    ASSERT_EQ(quiet_.args, std::vector<std::string>{"--quiet"});

    // The product runs, started from its folder.
    const std::string program = folder_ + "\\Lumora.exe";
    auto pid = platform::StartDetached(program, "\"" + program + "\"", folder_);
    ASSERT_TRUE(pid) << pid.error().Message();
    for (int i = 0; i < 200 && !platform::ProcessImagePath(*pid); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(platform::ProcessImagePath(*pid));

    auto run = Run(quiet_);
    EXPECT_EQ(run.status, kDone) << run.output;
    EXPECT_FALSE(platform::ProcessImagePath(*pid)) << "the product was stopped";
    EXPECT_EQ(Differences(Machine(), before), "");
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_TRUE(KeyExists(kOtherUninstallKey));
    EXPECT_EQ(testing::RegString(kRunKey, "Lumora", platform::RegRoot::CurrentUser), "<no value>");
    EXPECT_EQ(testing::RegString(kRunKey, "LumoraTestOther", platform::RegRoot::CurrentUser), "\"C:\\Other\\other.exe\"");
    EXPECT_NE(Log().find("[INFO] uninstalled from " + folder_), std::string::npos) << Log();
    ExpectNoCopyLeft();
#ifdef _WIN32
    EXPECT_EQ(InstalledPrograms().find("Lumora|||"), std::string::npos);
#endif

    // A second uninstall finds nothing to do, and does nothing.
    PutBackUninstaller();
    const Tree again = Machine();
    run = Run(quiet_);
    EXPECT_EQ(run.status, testing::ExitStatusOf(kNotInstalled)) << run.output;
    EXPECT_EQ(Differences(Machine(), again), "");
    fs::remove_all(Native(folder_));

    // An install after the uninstall leaves what the first one left.
    ASSERT_NO_FATAL_FAILURE(Install(true, true));
    EXPECT_EQ(Differences(Machine(), installed), "");
    EXPECT_EQ(Run(quiet_).status, kDone);
}

// The install went (another uninstall finished first) between the original's
// look and its copy's: the copy, started as the original starts it, finds
// out, changes nothing and ends with the same status.
TEST_F(Uninstaller, TheCopySaysNotInstalledWithTheSameStatus) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    ASSERT_EQ(Run(quiet_).status, kDone);
    const Tree before = Machine();
    const fs::path copy = Native(Folder("Temp\\lumora-uninstall-copy")) / "lumora-uninstaller.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(Native(Folder("Saved")) / "lumora-uninstaller.exe", copy);

    const auto run = testing::RunProgram(
        copy, {"--quiet", "--copy-of", std::to_string(platform::CurrentProcessId()), "--install-folder", folder_,
               "--original", folder_ + "\\lumora-uninstaller.exe"});
    WaitForCopies();
    EXPECT_EQ(run.status, testing::ExitStatusOf(kNotInstalled)) << run.output;
    EXPECT_EQ(Differences(Machine(), before), "");
    EXPECT_NE(Log().find("not installed in " + folder_), std::string::npos) << Log();
    ExpectNoCopyLeft();
}

TEST_F(Uninstaller, KeepsTheUsersFilesAndAShortcutThatIsNotOurs) {
    ASSERT_NO_FATAL_FAILURE(Install(true, false));
    testing::WriteFile(Native(folder_) / "notes.txt", "mine");
    testing::WriteFile(Native(folder_) / "core" / "plugin.dll", "mine too");
    // A shortcut of the product's name that now starts another program.
    fs::create_directories(Native(Folder("Other")));
    CreateDesktopShortcut("Lumora", Folder("Other\\Lumora.exe"));
    const std::string foreignShortcut = testing::ReadFile(shortcut_);
    ASSERT_FALSE(foreignShortcut.empty());

    const auto run = Run(quiet_);
    EXPECT_EQ(run.status, kDone) << run.output;
    for (const std::string& file : ProductFiles()) EXPECT_FALSE(fs::exists(Native(folder_) / file)) << file;
    EXPECT_EQ(testing::ReadFile(Native(folder_) / "notes.txt"), "mine");
    EXPECT_EQ(testing::ReadFile(Native(folder_) / "core" / "plugin.dll"), "mine too");
    EXPECT_EQ(testing::ReadFile(shortcut_), foreignShortcut);
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_NE(Log().find("kept " + folder_ + ": it holds other files"), std::string::npos) << Log();
}

// A value the user wrote is logged as it is, but on one line: a line break
// in it cannot forge a line of the log.
TEST_F(Uninstaller, AValueWithALineBreakStaysOnItsLogLine) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    const std::string forged = "2027/01/01 00:00:00 [INFO] uninstalled from C:\\Elsewhere";
    {
        auto run = platform::RegKey::Create(platform::RegRoot::CurrentUser, kRunKey, platform::kKeySetValue);
        ASSERT_TRUE(run && run->SetString("Lumora", "\"C:\\Other\\other.exe\"\r\n" + forged));
    }
    const auto run = Run(quiet_);
    EXPECT_EQ(run.status, kDone) << run.output;
    const std::string log = Log();
    EXPECT_NE(log.find("kept the auto-start value Lumora: it starts \"C:\\Other\\other.exe\"\\r\\n" + forged + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] uninstalled from " + folder_), std::string::npos) << log;
}

// What an install killed at each stage leaves beside the folder is put
// right before anything is removed; the uninstaller, which runs from the
// install folder, never moves that folder: a new tree not yet swapped in is
// thrown away (it holds a file that its record does not name, which would
// keep the folder if it were swapped in), and the earlier install is the
// one removed. Either way nothing is left and the status is the plain one.
TEST_F(Uninstaller, AQuietUninstallAfterAKilledInstallLeavesNothing) {
    struct Case {
        const char* what;
        bool swapped;      // both renames done: the new tree is the install folder
        bool oldPartlyGone;  // the earlier tree's deletion had begun
        const char* logged;
    };
    const Case cases[] = {
        {"killed before the swap", false, false, "left by an interrupted install"},
        {"killed after the swap", true, false, "finished an interrupted install"},
        {"killed while the earlier tree was deleted", true, true, "finished an interrupted install"},
    };
    const fs::path native = Native(folder_);
    const fs::path newTree = Native(NewTreeName(folder_));
    const fs::path oldTree = Native(OldTreeName(folder_));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Tree before = Machine();
        ASSERT_NO_FATAL_FAILURE(Install(false, false));
        auto info = GetUninstallRegistry("Lumora");
        ASSERT_TRUE(info) << info.error().Message();
        // The tree the killed install unpacked: the product again, and a
        // file that only the new tree holds.
        fs::copy(native, newTree, fs::copy_options::recursive);
        testing::WriteFile(newTree / "only-in-the-new-tree.txt", "new");
        testing::WriteFile(Native(JournalName(folder_)), SerializeJournal(Journal{"Lumora", *info}));
        if (c.swapped) {
            fs::rename(native, oldTree);
            fs::rename(newTree, native);
            fs::remove(native / "only-in-the-new-tree.txt");
        }
        if (c.oldPartlyGone) {
            fs::remove(oldTree / "Lumora.exe");
            fs::remove_all(oldTree / "core");
        }
        const std::string logBefore = Log();

        const auto run = Run(quiet_);
        EXPECT_EQ(run.status, kDone) << run.output;
        EXPECT_EQ(Differences(Machine(), before), "");
        EXPECT_FALSE(KeyExists(kUninstallKey));
        const std::string log = Log().substr(logBefore.size());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("[INFO] uninstalled from " + folder_), std::string::npos) << log;
        for (const fs::path& left : {native, newTree, oldTree, Native(JournalName(folder_))}) fs::remove_all(left);
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
    }
}

#ifdef _WIN32
// A file held open by another program: the uninstall is done but for it,
// and the next restart (wineboot's) deletes it with its folders. The copy of
// the uninstaller is deleted at the restart as well.
TEST_F(Uninstaller, AFileInUseIsDeletedAtTheNextRestart) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    const fs::path core = Native(folder_) / "core" / "lumoraCore.exe";
    HANDLE held = CreateFileW(core.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const auto run = Run(quiet_);
    EXPECT_EQ(run.status, kRestartNeeded) << run.output;
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(fs::exists(Native(folder_) / "Lumora.exe"));
    const auto pending = PendingRestartOperations();
    for (const std::string& name : {folder_ + "\\core\\lumoraCore.exe", folder_ + "\\core", folder_})
        EXPECT_TRUE(Pending(pending, name)) << name;
    ExpectNoCopyLeft();
    CloseHandle(held);

    ASSERT_EQ(testing::RunProgram("wineboot.exe", {"--restart"}).status, 0);
    EXPECT_FALSE(fs::exists(Native(folder_)));
    EXPECT_TRUE(fs::is_empty(Native(Folder("Temp"))));
}

// The uninstaller's own file held by another program: it can be neither
// moved out nor deleted, so the quiet status says that the next restart
// finishes the removal, every time: the original ends with it only once
// the file is scheduled.
TEST_F(Uninstaller, ItsOwnFileHeldEndsWithRestartNeeded) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    const fs::path own = Native(folder_) / "lumora-uninstaller.exe";
    HANDLE held = CreateFileW(own.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const auto run = Run(quiet_);
    EXPECT_EQ(run.status, kRestartNeeded) << run.output;
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(fs::exists(Native(folder_) / "Lumora.exe"));
    const auto pending = PendingRestartOperations();
    for (const std::string& name : {folder_ + "\\lumora-uninstaller.exe", folder_})
        EXPECT_TRUE(Pending(pending, name)) << name;
    EXPECT_NE(Log().find("waiting for " + folder_ + "\\lumora-uninstaller.exe"), std::string::npos) << Log();
    CloseHandle(held);

    ASSERT_EQ(testing::RunProgram("wineboot.exe", {"--restart"}).status, 0);
    EXPECT_FALSE(fs::exists(Native(folder_)));
}

// The dialogs, on the virtual X display that the test runs on.
class UninstallerDialogs : public Uninstaller {
protected:
    void SetUp() override {
        if (testing::UnixName(sandbox_.Root()).empty() || !platform::GetEnv("DISPLAY"))
            GTEST_SKIP() << "needs Wine and an X display";
        Uninstaller::SetUp();
    }

    struct Dialog {
        std::string window;  // the X window
        std::string text;
    };

    // Waits for the message box titled `title`: found on the X display with
    // xdotool, its text read through its window.
    Dialog WaitFor(std::string_view title) {
        const std::wstring wtitle = platform::Widen(title);
        HWND box = nullptr;
        for (int i = 0; i < 600 && !box; ++i) {
            box = FindWindowW(L"#32770", wtitle.c_str());
            if (!box) std::this_thread::sleep_for(50ms);
        }
        if (!box) return {};
        Dialog dialog;
        // Every title ends in the product's name; one box shows at a time.
        dialog.window = RunLinuxCommand("timeout 30 xdotool search --sync --onlyvisible --name 'Lumora$' | head -n 1");
        while (!dialog.window.empty() && (dialog.window.back() == '\n' || dialog.window.back() == '\r'))
            dialog.window.pop_back();
        EnumChildWindows(
            box,
            [](HWND child, LPARAM out) -> BOOL {
                wchar_t kind[32] = {};
                GetClassNameW(child, kind, 32);
                wchar_t text[4096] = {};
                SendMessageTimeoutW(child, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                                    nullptr);
                if (std::wstring(kind) == L"Static" && text[0])
                    reinterpret_cast<Dialog*>(out)->text = platform::Narrow(text);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&dialog));
        return dialog;
    }

    // Answers with a key, as a user at the keyboard: "n" is No, Return the
    // default button (Yes, or OK).
    void Answer(const Dialog& dialog, const std::string& key) {
        ASSERT_FALSE(dialog.window.empty()) << "no window on the X display";
        RunLinuxCommand("xdotool windowfocus --sync " + dialog.window + " key " + key);
    }

    std::string RunLinuxCommand(const std::string& command) {
        return testing::RunLinuxCommand(command, Native(Folder("Saved")) / "linux");
    }

    std::future<testing::ProgramRun> Start(const Command& command) {
        return std::async(std::launch::async, [=, this] { return testing::RunProgram(Native(command.program), command.args); });
    }
};

TEST_F(UninstallerDialogs, AskFirstAndSayHowItWent) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    ASSERT_TRUE(interactive_.args.empty());
    const Tree installed = Machine();

    // No: nothing changes. The texts are those of the stored language.
    ASSERT_TRUE(WriteLanguage("tw"));
    auto run = Start(interactive_);
    Dialog question = WaitFor(uninstaller::TextsFor("tw").title);
    EXPECT_EQ(question.text, uninstaller::TextsFor("tw").confirm);
    Answer(question, "n");
    EXPECT_EQ(run.get().status, kCancelled);
    WaitForCopies();
    EXPECT_EQ(Differences(Machine(), installed), "");
    EXPECT_TRUE(KeyExists(kUninstallKey));

    // Yes: the product goes, and the user's file stays with its folder.
    testing::WriteFile(Native(folder_) / "notes.txt", "mine");
    ASSERT_TRUE(WriteLanguage("en"));
    const uninstaller::Texts& en = uninstaller::TextsFor("en");
    run = Start(interactive_);
    question = WaitFor(en.title);
    EXPECT_EQ(question.text, en.confirm);
    Answer(question, "Return");
    // The program the Uninstall key started ends with the outcome; the
    // message comes after it, from the copy.
    EXPECT_EQ(run.get().status, kDone);
    const Dialog done = WaitFor(en.title);
    EXPECT_EQ(done.text, std::string(en.done) + "\n\n" + Sprintf(en.folderKept, folder_));
    Answer(done, "Return");
    WaitForCopies();
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_EQ(testing::ReadFile(Native(folder_) / "notes.txt"), "mine");
    for (const std::string& file : ProductFiles()) EXPECT_FALSE(fs::exists(Native(folder_) / file)) << file;

    // Again, with no language stored: the system's (that of this test, the
    // uninstaller's parent). Not installed, and nothing asked.
    fs::remove(Native(GetConfigPath()));
    PutBackUninstaller();
    run = Start(interactive_);
    const uninstaller::Texts& system = uninstaller::TextsFor(platform::UiLanguage());
    const Dialog notInstalled = WaitFor(system.title);
    EXPECT_EQ(notInstalled.text, system.notInstalled);
    Answer(notInstalled, "Return");
    EXPECT_EQ(run.get().status, kNotInstalled);
}
#else
// Without a screen to ask on, the question is answered no.
TEST_F(Uninstaller, WithoutAScreenNothingIsRemoved) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    const Tree installed = Machine();
    testing::ScopedEnv noDisplay("DISPLAY", nullptr);
    testing::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    const auto run = Run(interactive_);
    EXPECT_EQ(run.status, testing::ExitStatusOf(kCancelled)) << run.output;
    EXPECT_EQ(Differences(Machine(), installed), "");
    EXPECT_TRUE(KeyExists(kUninstallKey));
}
#endif

}  // namespace
}  // namespace lumora
