// Auto start through the Run key, and launching the installed product from
// the folder its Uninstall key names.
#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <exdisp.h>
#include <shlguid.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "installer/launch.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/registry.h"
#include "installer/service.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "tests/support/fake_shell.h"
#include "tests/support/product_process.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/scoped_cwd.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Whether a desktop shell answers in this Wine prefix now: Wine's desktop
// (explorer) offers ShellWindows while it runs, which other tests of the
// prefix may have started.
bool DesktopShellAnswers() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellWindows* windows = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                        reinterpret_cast<void**>(&windows));
    if (windows) windows->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return SUCCEEDED(hr);
}
#endif
using lumora::platform::RegKey;
using lumora::platform::RegRoot;

using lumora::testing::kRunKey;

class LaunchTest : public ::testing::Test {
protected:
    // A value as stored: its type and bytes.
    using Stored = std::pair<uint32_t, std::vector<uint8_t>>;

    // A REG_SZ value: UTF-16LE with its terminating zero.
    static Stored StoredString(const std::string& text) {
        return {lumora::platform::kRegSz, lumora::platform::EncodeRegString(text)};
    }

    static std::optional<Stored> RunValue(const std::string& name) {
        auto key = RegKey::Open(RegRoot::CurrentUser, kRunKey, lumora::platform::kKeyQueryValue);
        if (!key) return std::nullopt;
        auto value = key->QueryValue(name);
        if (!value) return std::nullopt;
        return Stored{value->type, value->data};
    }

    // Registers the product with these values in its Uninstall key.
    static void Register(std::initializer_list<std::pair<const char*, std::string>> values) {
        auto key = RegKey::Create(RegRoot::LocalMachine, lumora::getUninstallRegistryKeyPath("Lumora"),
                                  lumora::platform::kKeySetValue);
        ASSERT_TRUE(key.has_value()) << key.error().Message();
        for (const auto& [name, text] : values) ASSERT_TRUE(key->SetString(name, text).has_value()) << name;
    }

    std::string Engine(const fs::path& p) const { return lumora::platform::EngineName(p); }

#ifndef _WIN32
    // The host's stand-in for the user ending Explorer.
    void EndDesktopShell() const { lumora::testing::WriteFile(sandbox_.Root() / "no-desktop-shell", ""); }
#endif

    lumora::testing::ScopedHiddenDesktop hiddenDesktop_;
    lumora::testing::ScopedSandbox sandbox_;
    lumora::testing::ScopedRegistry registry_;
    lumora::testing::ScopedEnv localAppData_{"LOCALAPPDATA", (sandbox_.EngineRoot() + "\\Local").c_str()};
    fs::path drive_ = lumora::platform::NativePath(sandbox_.EngineRoot());
    lumora::testing::ScopedProcessCleanup cleanup_{sandbox_.Root()};
};

TEST_F(LaunchTest, AutoStartValueIsTheQuotedProgramPath) {
    const std::string program = "C:\\Program Files\\Lumora\\Lumora.exe";
    lumora::EnableAutoStart("Lumora", program);
    EXPECT_EQ(RunValue("Lumora"), StoredString("\"C:\\Program Files\\Lumora\\Lumora.exe\""));
}

TEST_F(LaunchTest, AutoStartReplacesItsValueAndKeepsOthers) {
    {
        auto key = RegKey::Create(RegRoot::CurrentUser, kRunKey, lumora::platform::kKeySetValue);
        ASSERT_TRUE(key.has_value()) << key.error().Message();
        ASSERT_TRUE(key->SetString("Lumora", "\"D:\\Old\\Lumora.exe\" --minimized").has_value());
        ASSERT_TRUE(key->SetString("Other", "\"C:\\Other\\Other.exe\"").has_value());
    }
    lumora::EnableAutoStart("Lumora", "D:\\Apps\\Lumora\\Lumora.exe");
    EXPECT_EQ(RunValue("Lumora"), StoredString("\"D:\\Apps\\Lumora\\Lumora.exe\""));
    EXPECT_EQ(RunValue("Other"), StoredString("\"C:\\Other\\Other.exe\""));
}

TEST_F(LaunchTest, ProgramCommandLine) {
    struct Case {
        const char* path;
        const char* commandLine;
    };
    const Case cases[] = {
        {"C:\\Apps\\Lumora\\Lumora.exe", "C:\\Apps\\Lumora\\Lumora.exe"},
        {"C:\\Program Files\\Lumora\\Lumora.exe", "\"C:\\Program Files\\Lumora\\Lumora.exe\""},
        {"C:\\Tab\there\\Lumora.exe", "\"C:\\Tab\there\\Lumora.exe\""},
        {"\\\\server\\share\\Lumora.exe", "\\\\server\\share\\Lumora.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(lumora::ProgramCommandLine(c.path), c.commandLine) << c.path;
}

TEST_F(LaunchTest, NoInstallFolderRegistered) {
    // No key; then a key without the value; then an empty value. The empty
    // folder is refused before it could be made absolute (which would fail
    // with another message).
    auto launched = lumora::Launch("Lumora", "Lumora.exe");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().Message(), "应用程序未找到安装路径");

    Register({{"DisplayName", "Lumora"}});
    launched = lumora::Launch("Lumora", "Lumora.exe");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().Message(), "应用程序未找到安装路径");

    Register({{"InstallLocation", ""}});
    launched = lumora::Launch("Lumora", "Lumora.exe");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().Message(), "应用程序未找到安装路径");
}

TEST_F(LaunchTest, MissingProgramIsNamedWithItsCleanAbsolutePath) {
    fs::create_directories(drive_ / "Apps" / "Lumora");
    const std::string folder = Engine(drive_ / "Apps" / "Lumora");
    struct Case {
        std::string registered;
        bool fromApps;  // a relative folder, taken against drive\Apps
        std::string program;
    };
    const Case cases[] = {
        {folder, false, folder + "\\Lumora.exe"},
        {folder + "\\", false, folder + "\\Lumora.exe"},  // a trailing separator
        {folder + "\\\\.\\sub\\..\\", false, folder + "\\Lumora.exe"},  // and more to clean
        {"Lumora", true, folder + "\\Lumora.exe"},
        {"C:\\", false, "C:\\Lumora.exe"},  // a drive root keeps its one separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        Register({{"InstallLocation", c.registered}});
        std::optional<lumora::testing::ScopedWorkingDir> cwd;
        if (c.fromApps) cwd.emplace(drive_ / "Apps");
        auto launched = lumora::Launch("Lumora", "Lumora.exe");
        ASSERT_FALSE(launched.has_value());
        EXPECT_EQ(launched.error().Message(), "应用程序可执行文件不存在: " + c.program);
    }
}

#ifndef _WIN32
// The host has no Windows name for a current folder outside the sandbox, so
// a relative install folder cannot be made absolute there.
TEST_F(LaunchTest, FolderThatCannotBeMadeAbsolute) {
    Register({{"InstallLocation", "Lumora"}});
    lumora::testing::ScopedWorkingDir cwd(fs::temp_directory_path());
    auto launched = lumora::Launch("Lumora", "Lumora.exe");
    ASSERT_FALSE(launched.has_value());
    EXPECT_TRUE(launched.error().Message().starts_with("failed to get absolute path for target dir: "))
        << launched.error().Message();
    ASSERT_NE(launched.error().Cause(), nullptr);
    EXPECT_EQ(launched.error().Message(),
              "failed to get absolute path for target dir: " + launched.error().Cause()->Message());
}
#endif

// Where no desktop shell can start the product as the desktop's user (Wine
// without its desktop has no ShellWindows; the host's stand-in is ended), it
// is not started at all, never with this program's rights: the launch fails
// and the log says why.
TEST_F(LaunchTest, WithoutADesktopShellNothingIsStarted) {
    const fs::path folder = drive_ / "My Apps" / "Lumora";
    const fs::path program = lumora::testing::CopyProductProgram(folder, "Lumora.exe");
    Register({{"InstallLocation", Engine(folder)}});
#ifndef _WIN32
    EndDesktopShell();
#else
    if (DesktopShellAnswers()) {
        // Wine's desktop runs: it starts the product, as the desktop would.
        auto launched = lumora::Launch("Lumora", "Lumora.exe");
        ASSERT_TRUE(launched.has_value()) << launched.error().Message();
        std::vector<uint32_t> running;
        for (int i = 0; i < 500 && running.empty(); ++i) {
            running = lumora::testing::ProcessesRunningFrom(folder);
            if (running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(running.size(), 1u);
        GTEST_SKIP() << "a desktop shell runs in this prefix: the launch without one was not tried";
    }
#endif

    auto launched = lumora::Launch("Lumora", "Lumora.exe");
    ASSERT_FALSE(launched.has_value());
    EXPECT_TRUE(launched.error().Message().starts_with("failed to start as the desktop's user: "))
        << launched.error().Message();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(lumora::testing::ProcessesRunningFrom(folder).empty()) << "the product was started";
    const std::string log = lumora::testing::ReadFile(
        lumora::platform::NativePath(lumora::TodaysLogFile(lumora::product::kInstallerLogName)));
    EXPECT_NE(log.find("[ERROR] did not start " + Engine(program) + ": failed to start as the desktop's user: "),
              std::string::npos)
        << log;
}

// The log viewer is the desktop user's as well: without a desktop shell the
// log is not opened, and the failure names it, for the page to show.
TEST_F(LaunchTest, WithoutADesktopShellTheLogIsNamedInstead) {
#ifndef _WIN32
    EndDesktopShell();
#else
    if (DesktopShellAnswers()) GTEST_SKIP() << "a desktop shell runs in this prefix: it would open the log";
#endif
    lumora::NewLogger(lumora::product::kInstallerLogName, lumora::LogLevel::Info)->Info("installed");
    const std::string file = lumora::TodaysLogFile(lumora::product::kInstallerLogName);
    lumora::InstallerService service(nullptr, {});
    const auto opened = service.OpenLog();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().Message().rfind("the installer log is " + file + " (it could not be opened: failed to start "
                                             "as the desktop's user: ",
                                             0),
              0u)
        << opened.error().Message();
    const std::string log = lumora::testing::ReadFile(lumora::platform::NativePath(file));
    EXPECT_NE(log.find("[ERROR] did not open " + file + ": failed to start as the desktop's user: "), std::string::npos)
        << log;
    // The page is answered with the log's name alone, to show it.
    lumora::testing::FakeShell shell({});
    EXPECT_EQ(shell.Call("OpenLog", "[]").reply, (nlohmann::json{{"id", 1}, {"result", {{"notOpened", file}}}}));
}

#ifndef _WIN32
// The host's desktop shell starts the product as the user who elevated the
// installer (sudo says who), else as the installer's user.
TEST_F(LaunchTest, StartsTheProductInItsFolderAsTheDesktopsUser) {
    lumora::testing::ScopedEnv pkexec{"PKEXEC_UID", nullptr};
    struct Case {
        const char* name;
        const char* sudoUid;  // null: not elevated by anyone
        uid_t uid;
    };
    const Case cases[] = {
        {"not elevated", nullptr, geteuid()},
        {"elevated by sudo", "65534", geteuid() == 0 ? uid_t(65534) : geteuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumora::testing::ScopedEnv sudo{"SUDO_UID", c.sudoUid};
        const fs::path folder = drive_ / "My Apps" / c.name / "Lumora";
        const fs::path program = lumora::testing::CopyProductProgram(folder, "Lumora.exe");
        Register({{"InstallLocation", Engine(folder) + "\\"}});

        auto launched = lumora::Launch("Lumora", "Lumora.exe");
        ASSERT_TRUE(launched.has_value()) << launched.error().Message();

        std::vector<uint32_t> running;
        for (int i = 0; i < 200 && running.empty(); ++i) {
            running = lumora::testing::ProcessesRunningFrom(folder);
            if (running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(running.size(), 1u);
        EXPECT_TRUE(fs::equivalent(*lumora::testing::ProcessImagePath(running[0]), program));
        const fs::path proc = "/proc/" + std::to_string(running[0]);
        EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::canonical(folder));
        struct stat st {};
        ASSERT_EQ(::stat(proc.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        // The arguments appear a moment after the start returns.
        std::string cmdline;
        for (int i = 0; i < 500 && cmdline.empty(); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            cmdline = lumora::testing::ReadFile(proc / "cmdline");
        }
        EXPECT_EQ(cmdline, Engine(program) + std::string(1, '\0'));
        ::kill(static_cast<pid_t>(running[0]), SIGKILL);
    }
}
#endif

}  // namespace
