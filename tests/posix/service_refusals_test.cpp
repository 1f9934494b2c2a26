// The install's refusals that only the host can stage: a running product
// that may not be ended, an Uninstall key that may not be written, one
// whose writing stops part way, a drive too small for the product and a
// file another program holds.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/zipreader.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sandbox.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/product_process.h"
#include "tests/support/retry_limits.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"
#include "tests/support/unprivileged_posix.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::Progress;

class Refusal : public ::testing::Test {
protected:
    std::string Log() {
        std::string all;
        const fs::path dir = platform::NativePath(winpath::Join(local_, "Lumora\\logs"));
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) all += testing::ReadFile(e.path());
        return all;
    }

    // Gives the whole sandbox to "nobody", as an administrator's machine is
    // the administrator's own.
    void GiveSandboxToNobody() const {
        for (const auto& e : fs::recursive_directory_iterator(sandbox_.Root()))
            ASSERT_EQ(::lchown(e.path().c_str(), testing::kNobody, testing::kNobody), 0);
        ASSERT_EQ(::lchown(sandbox_.Root().c_str(), testing::kNobody, testing::kNobody), 0);
    }

    // Installs into C:\Apps\Lumora as "nobody" (who may see every process
    // but end only its own): the progress values, "," after each, then the
    // failure's kind and file.
    static std::string InstallAsNobody() {
        int out[2];
        if (pipe(out) != 0) return "no pipe";
        const pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            std::string report = "could not drop privileges";
            if (testing::DropToNobodyWhoCanLook()) {
                FakeShell shell(EmbeddedPayload());
                const auto x = shell.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora"}])");
                report.clear();
                for (const std::string& p : Progress(x)) report += p + ",";
                for (const auto& m : x.received)
                    if (m.contains("event") && m["data"]["progress"] == 0 && m["data"].contains("failure") &&
                        m["data"]["failure"]["kind"] != "productRunning")
                        report += m["data"]["failure"]["kind"].get<std::string>() + " " +
                                  m["data"]["failure"]["file"].get<std::string>();
            }
            (void)!write(out[1], report.data(), report.size());
            _exit(0);
        }
        close(out[1]);
        std::string report;
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        waitpid(child, nullptr, 0);
        return report;
    }

    testing::ScopedSandbox sandbox_;
    std::string local_ = "C:\\Users\\user\\AppData\\Local";
    std::string folder_ = "C:\\Apps\\Lumora";
    testing::ScopedEnv localAppData_{"LOCALAPPDATA", local_.c_str()};
    testing::ScopedProcessCleanup cleanup_{sandbox_.Root()};
};

TEST_F(Refusal, AProductThatMayNotBeEndedStopsTheInstallBeforeItTouchesAnything) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the product as another user";

    // The product runs as root; the installer below runs as a user who can
    // see it but not end it.
    const fs::path running = platform::NativePath("C:\\Elsewhere");
    testing::CopyProductProgram(running, "Lumora.exe");
    auto pid = platform::StartDetached("C:\\Elsewhere\\Lumora.exe", "C:\\Elsewhere\\Lumora.exe", "C:\\Elsewhere");
    ASSERT_TRUE(pid) << pid.error().Message();
    testing::WriteFile(platform::NativePath(folder_) / "earlier.txt", "earlier");
    const testing::Tree before = testing::TreeOf(platform::NativePath("C:\\Apps"));
    fs::create_directories(platform::NativePath(local_));
    // Folders others may change would be refused before the stop.
    GiveSandboxToNobody();
    const std::string report = InstallAsNobody();

    EXPECT_EQ(report, "10,0:killError,");
    EXPECT_EQ(platform::ProcessImageName(*pid), "Lumora.exe") << "still running";
    EXPECT_EQ(testing::TreeOf(platform::NativePath("C:\\Apps")), before);
    EXPECT_FALSE(platform::RegKey::Open(platform::RegRoot::LocalMachine, testing::kUninstallKey, platform::kKeyQueryValue));
    EXPECT_NE(Log().find("[ERROR] failed to kill running process: failed to kill process Lumora.exe (PID: " +
                         std::to_string(*pid) + "): Operation not permitted\n"),
              std::string::npos)
        << Log();
}

// An installer run by a user other than root trusts root and that user, no
// one else: a folder of a third account, or one above the install folder,
// is refused before anything is written.
TEST_F(Refusal, AsAnotherUserOnlyRootsAndItsOwnFoldersAreTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the installer as another user";
    constexpr uid_t kThird = 1001;
    struct Row {
        const char* what;
        const char* owned;  // owned by the third account
        const char* fault;
    };
    const Row rows[] = {
        {"the install folder", "C:\\Apps\\Lumora", "C:\\Apps\\Lumora"},
        {"the folder above it", "C:\\Apps", "C:\\Apps"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(platform::NativePath("C:\\Apps"));
        fs::create_directories(platform::NativePath(folder_));
        fs::create_directories(platform::NativePath(local_));
        GiveSandboxToNobody();
        ASSERT_EQ(::lchown(platform::NativePath(row.owned).c_str(), kThird, kThird), 0);
        const testing::Tree before = testing::TreeOf(platform::NativePath("C:\\Apps"));
        const std::string report = InstallAsNobody();

        EXPECT_EQ(report, std::string("10,0:error,folderOthersMayChange ") + row.fault);
        EXPECT_EQ(testing::TreeOf(platform::NativePath("C:\\Apps")), before);
        EXPECT_FALSE(platform::RegKey::Open(platform::RegRoot::LocalMachine, testing::kUninstallKey, platform::kKeyQueryValue));
    }
}

// An Uninstall key that may not be written fails the install, which is then
// undone whole: the files, the folders made for them, an earlier install set
// aside and its key all as they were.
TEST_F(Refusal, AnUnwritableKeyFailsTheInstallAndUndoesIt) {
    const fs::path registry = platform::SandboxRoot() / "registry/HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion";
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier install" : "into a new folder");
        fs::remove_all(platform::NativePath("C:\\Apps"));
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, testing::kUninstallKey);
        const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
        ASSERT_TRUE(platform::RegKey::Create(platform::RegRoot::LocalMachine, uninstall, platform::kKeySetValue));
        fs::path locked = registry / "uninstall";
        if (earlier) {
            FakeShell first(EmbeddedPayload());
            ASSERT_EQ(Progress(first.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora"}])")).back(), "100");
            testing::WriteFile(platform::NativePath(folder_) / "Lumora.exe", "earlier main program");
            auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, testing::kUninstallKey,
                                              platform::kKeySetValue);
            ASSERT_TRUE(key);
            ASSERT_TRUE(key->SetString("InstallDate", "20000101"));
            locked /= "lumora";
        }
        ASSERT_TRUE(fs::is_directory(locked));
        const testing::Tree before = testing::TreeOf(platform::NativePath("C:\\"));
        const testing::Tree keysBefore = testing::TreeOf(registry);
        fs::permissions(locked, fs::perms(0555));

        FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora","CreateShortcut":true}])");
        fs::permissions(locked, fs::perms(0755));

        EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
        testing::Tree after = testing::TreeOf(platform::NativePath("C:\\"));
        std::erase_if(after, [](const auto& e) { return e.first.starts_with("Users"); });  // the log, by design
        testing::Tree want = before;
        std::erase_if(want, [](const auto& e) { return e.first.starts_with("Users"); });
        EXPECT_EQ(after, want);
        EXPECT_EQ(testing::TreeOf(registry), keysBefore);
        const std::string log = Log();
        // The install never stood, so its run logs no "installed to" line
        // (heal_test checks that); the failure is logged.
        EXPECT_NE(log.rfind(
                      "[ERROR] failed to write uninstall registry: failed to create registry key: Access is denied.\n"),
                  std::string::npos)
            << log;
    }
}

// The key's file cannot grow (the process's file size limit, set once the
// payload is unpacked, stands in for a full disk) while the Uninstall key of
// an earlier install is written: the values already written, changed by this
// install, get their earlier values back, and the install is undone whole.
TEST_F(Refusal, AKeyWriteThatStopsPartWayPutsTheEarlierValuesBack) {
    const fs::path registry = platform::SandboxRoot() / "registry";
    {
        FakeShell first(EmbeddedPayload());
        ASSERT_EQ(Progress(first.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora"}])")).back(), "100");
    }
    testing::WriteFile(platform::NativePath(folder_) / "Lumora.exe", "earlier main program");
    {
        auto key = platform::RegKey::Open(platform::RegRoot::LocalMachine, testing::kUninstallKey,
                                          platform::kKeySetValue | platform::kKeyQueryValue);
        ASSERT_TRUE(key);
        // Written before the value that fails, each to a text of the same
        // length: the key's file keeps its size.
        ASSERT_TRUE(key->SetString("DisplayVersion", "0.9.0"));
        ASSERT_TRUE(key->SetString("InstallDate", "20000101"));
        // One the earlier version did not write: the first that makes it grow.
        ASSERT_TRUE(key->DeleteValue("UninstallString"));
        // Someone else's, large: the key's file is larger than anything else
        // the install writes once the payload is unpacked.
        ASSERT_TRUE(key->SetString("Comments", std::string(64 * 1024, 'c')));
    }
    const auto users = [](const auto& e) { return e.first.starts_with("Users"); };  // the log, by design
    testing::Tree before = testing::TreeOf(platform::NativePath("C:\\"));
    std::erase_if(before, users);
    const testing::Tree keysBefore = testing::TreeOf(registry);
    const fs::path values = registry / "HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion/uninstall/lumora/.values";
    ASSERT_TRUE(fs::is_regular_file(values));

    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    FakeShell shell(EmbeddedPayload());
    shell.onEvent = [&](const nlohmann::json& event) {
        if (event["data"]["progress"] != 60) return;
        struct rlimit limit = unlimited;
        limit.rlim_cur = fs::file_size(values);
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const auto x = shell.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora"}])");
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
    EXPECT_EQ(testing::TreeOf(registry), keysBefore);
    testing::Tree after = testing::TreeOf(platform::NativePath("C:\\"));
    std::erase_if(after, users);
    EXPECT_EQ(after, before);
    EXPECT_NE(Log().find("[ERROR] failed to write uninstall registry: failed to set registry value UninstallString: "),
              std::string::npos)
        << Log();
}

// A mount for the length of a test: a small file system of its own, or a
// file bound over another (which cannot be renamed over or deleted while
// bound: "busy", as a file another program holds on Windows).
class ScopedMount {
public:
    ScopedMount(const fs::path& at, const char* type, const fs::path& source, unsigned long flags, const char* data)
        : at_(at) {
        mounted_ = mount(source.c_str(), at.c_str(), type, flags, data) == 0;
    }
    ~ScopedMount() { Release(); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool Mounted() const { return mounted_; }
    void Release() {
        if (std::exchange(mounted_, false)) umount2(at_.c_str(), MNT_DETACH);
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

uint64_t FreeBytes(const fs::path& at) {
    struct statvfs volume {};
    if (statvfs(at.c_str(), &volume) != 0) return 0;
    return uint64_t(volume.f_bavail) * volume.f_frsize;
}

nlohmann::json FailureOf(const FakeShell::Exchange& x) {
    for (const nlohmann::json& m : x.received)
        if (m.contains("event") && m["data"].contains("failure")) return m["data"]["failure"];
    return nullptr;
}

// A drive with less space than the product takes: the install is undone,
// and the user is told which drive, how much it needs and how much is free
// (once undone), as the log is.
TEST_F(Refusal, AFullDriveIsNamedWithTheSpaceNeededAndFree) {
    const fs::path drive = platform::NativePath("D:\\");
    fs::create_directories(drive);
    ScopedMount small(drive, "tmpfs", "tmpfs", 0, "size=256k");
    if (!small.Mounted()) GTEST_SKIP() << "no right to mount a file system here";
    uint64_t needed = 0;
    const auto archive = zip::Archive::Open(EmbeddedPayload());
    ASSERT_TRUE(archive);
    for (const zip::Entry& entry : archive->Entries()) needed += entry.size;
    ASSERT_GT(needed, 256u * 1024) << "the product fits: nothing to test";

    for (const char* folder : {"D:\\Lumora", "D:\\Apps\\Lumora"}) {
        SCOPED_TRACE(folder);
        FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", nlohmann::json::array({{{"InstallPath", folder}}}).dump());
        EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
        const nlohmann::json failure = FailureOf(x);
        EXPECT_EQ(failure["kind"], "diskFull") << failure.dump();
        EXPECT_EQ(failure["drive"], "D:") << failure.dump();
        EXPECT_EQ(failure["folder"], folder) << failure.dump();
        EXPECT_EQ(failure["needed"], needed) << failure.dump();
        // Measured after the rollback: all that was free before.
        const uint64_t free = FreeBytes(drive);
        EXPECT_EQ(failure["free"], free) << failure.dump();
        EXPECT_TRUE(fs::is_empty(drive));
        EXPECT_NE(Log().find(Sprintf("(D: has %s bytes free, %s bytes are needed)\n", std::to_string(free),
                                     std::to_string(needed))),
                  std::string::npos)
            << Log();
    }
}

// A file another program holds is waited for: the user is told which while
// the bar keeps its value, and the wait ends when the file is let go (the
// install then goes on) or when the bound is spent (the failure names the
// file).
TEST_F(Refusal, AHeldFileIsWaitedForAndNamed) {
    const fs::path native = platform::NativePath(folder_);
    const std::string held = folder_ + "\\Lumora.exe";
    const fs::path stand = sandbox_.Root() / "held";
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "let go while waited for" : "held past the bound");
        fs::remove_all(native);
        {
            FakeShell first(EmbeddedPayload());
            ASSERT_EQ(Progress(first.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora"}])")).back(), "100");
        }
        // A file of the user's: the install goes in place, file by file.
        testing::WriteFile(native / "notes.txt", "the user's");
        testing::WriteFile(stand, "earlier main program");
        ScopedMount bound(native / "Lumora.exe", nullptr, stand, MS_BIND, nullptr);
        if (!bound.Mounted()) GTEST_SKIP() << "no right to mount here";
        const testing::ScopedRetryLimits limits(RetryLimits{std::chrono::milliseconds(released ? 20'000 : 300),
                                                            std::chrono::milliseconds(20),
                                                            std::chrono::milliseconds(100)});
        FakeShell shell(EmbeddedPayload());
        if (released)
            shell.onEvent = [&](const nlohmann::json& event) {
                if (event["data"].contains("waiting")) bound.Release();
            };
        const auto x = shell.Call("StartInstall", R"([{"InstallPath":"C:\\Apps\\Lumora"}])");
        // The host cannot say who holds a file: no program is named.
        EXPECT_EQ(Waits(x), (std::vector<std::string>{"40 filesInUse " + held, "40 over"}));
        if (released) {
            EXPECT_EQ(Progress(x).back(), "100");
            EXPECT_EQ(testing::ReadFile(native / "Lumora.exe"),
                      testing::ReadFile(fs::path(LUMORA_TEST_PRODUCT_DIR) / "Lumora.exe"));
        } else {
            EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
            const nlohmann::json failure = FailureOf(x);
            EXPECT_EQ(failure["kind"], "filesInUse") << failure.dump();
            EXPECT_EQ(failure["file"], held) << failure.dump();
            EXPECT_FALSE(failure.contains("program")) << failure.dump();
            EXPECT_EQ(testing::ReadFile(native / "Lumora.exe"), "earlier main program");
        }
        EXPECT_EQ(testing::ReadFile(native / "notes.txt"), "the user's");
    }
}

}  // namespace
}  // namespace lumora
