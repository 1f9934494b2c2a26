// The process layer against real processes: the product's own main program,
// started, found by its image name, terminated and waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/product_process.h"
#include "tests/support/testing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

namespace {

namespace fs = std::filesystem;
using lumora::platform::ProcessId;
using namespace std::chrono_literals;

ProcessId OwnId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<ProcessId>(getpid());
#endif
}

class ProcessTest : public ::testing::Test {
protected:
    // The folder as the engine names it, and a started copy of the program.
    std::string EngineName(const fs::path& p) const { return lumora::platform::EngineName(p); }

    ProcessId Start(const fs::path& program, const std::string& commandLine) {
        auto pid = lumora::platform::StartDetached(EngineName(program), commandLine, EngineName(program.parent_path()));
        EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().Message());
        return pid.value_or(0);
    }

    lumora::testing::ScopedHiddenDesktop hiddenDesktop_;
    lumora::testing::ScopedSandbox sandbox_;
    fs::path apps_ = sandbox_.Root() / "drive_c" / "Apps";
    lumora::testing::ScopedProcessCleanup cleanup_{sandbox_.Root()};
};

TEST_F(ProcessTest, ListIsAscendingAndHoldsThisProcess) {
    auto ids = lumora::platform::ListProcesses();
    ASSERT_TRUE(ids.has_value()) << ids.error().Message();
    EXPECT_TRUE(std::is_sorted(ids->begin(), ids->end()));
    EXPECT_EQ(std::adjacent_find(ids->begin(), ids->end()), ids->end());
    EXPECT_NE(std::find(ids->begin(), ids->end(), OwnId()), ids->end());
}

TEST_F(ProcessTest, ImageNameIsTheExecutablesFileName) {
    auto own = lumora::testing::ProcessImagePath(OwnId());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(lumora::platform::ProcessImageName(OwnId()), own->filename().string());
#ifdef _WIN32
    EXPECT_EQ(lumora::platform::ProcessImageName(0), "System Idle Process");
    EXPECT_EQ(lumora::platform::ProcessImageName(4), "System");
#endif
}

TEST_F(ProcessTest, StartedProgramIsFoundTerminatedAndGone) {
    const fs::path program = lumora::testing::CopyProductProgram(apps_, "Lumora.exe");
    const ProcessId pid = Start(program, "Lumora.exe");
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(lumora::platform::ProcessImageName(pid), "Lumora.exe");
    auto ids = lumora::platform::ListProcesses();
    ASSERT_TRUE(ids.has_value());
    EXPECT_TRUE(std::binary_search(ids->begin(), ids->end(), pid));

#ifdef _WIN32
    // Held to read the exit code once the process has ended.
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(query, nullptr);
#endif
    auto process = lumora::platform::Process::Open(pid);
    ASSERT_TRUE(process.has_value()) << process.error().Message();
    EXPECT_EQ(process->Id(), pid);

    // Named through the handle itself.
    EXPECT_EQ(process->ImagePath(), EngineName(program));

    auto early = process->WaitForExit(100ms);
    ASSERT_TRUE(early.has_value()) << early.error().Message();
    EXPECT_FALSE(*early) << "a running program counted as ended";

    ASSERT_TRUE(process->Terminate(1).has_value());
    auto ended = process->WaitForExit(5s);
    ASSERT_TRUE(ended.has_value()) << ended.error().Message();
    EXPECT_TRUE(*ended);
    // An ended process has no name, whether or not someone still holds it.
    EXPECT_EQ(lumora::platform::ProcessImageName(pid), std::nullopt);
#ifdef _WIN32
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(query, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(query);
#else
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
    EXPECT_TRUE(WIFSIGNALED(status));
#endif
    // Waiting again on the handle still answers for the same, ended process.
    EXPECT_EQ(process->WaitForExit(0ms), true);
    EXPECT_EQ(process->ImagePath(), std::nullopt);
}

// The product's own main program closes by itself when asked: through its
// window on Windows (here on a desktop no one sees), by SIGTERM on the host.
TEST_F(ProcessTest, TheProductClosesWhenAsked) {
    const fs::path program = lumora::testing::CopyProductProgram(apps_, "Lumora.exe");
    const ProcessId pid = Start(program, "Lumora.exe");
    ASSERT_NE(pid, 0u);
#ifdef _WIN32
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(query, nullptr);
    // Asked once its window is up.
    WaitForInputIdle(query, 5000);
#endif
    auto process = lumora::platform::Process::Open(pid);
    ASSERT_TRUE(process.has_value()) << process.error().Message();
    std::optional<lumora::platform::CloseAnswer> answer;
    for (int i = 0; i < 100; ++i) {
        auto asked = process->AskToClose(1s);
        ASSERT_TRUE(asked.has_value()) << asked.error().Message();
        answer = *asked;
        if (answer != lumora::platform::CloseAnswer::NoWindow) break;
        std::this_thread::sleep_for(20ms);
    }
#ifdef _WIN32
    EXPECT_EQ(answer, lumora::platform::CloseAnswer::Closing);
#else
    EXPECT_EQ(answer, lumora::platform::CloseAnswer::Signalled);
#endif
    EXPECT_EQ(process->WaitForExit(8s), true);
#ifdef _WIN32
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(query, &code));
    EXPECT_EQ(code, 0u) << "ended by itself";
    CloseHandle(query);
#else
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
#endif
}

TEST_F(ProcessTest, FailuresAreErrors) {
    EXPECT_FALSE(lumora::platform::Process::Open(0x7FFFFFF0u).has_value());
    EXPECT_EQ(lumora::platform::ProcessImageName(0x7FFFFFF0u), std::nullopt);

    const std::string missing = EngineName(apps_ / "Missing.exe");
    auto pid = lumora::platform::StartDetached(missing, missing, EngineName(sandbox_.Root()));
    ASSERT_FALSE(pid.has_value());
    EXPECT_FALSE(pid.error().Message().empty());
}

#ifndef _WIN32

// The arguments of a process. They appear a moment after the start returns:
// the new program's stack is set up after its starter was let go.
std::string ReadCmdline(ProcessId pid) {
    std::string raw;
    for (int i = 0; i < 500 && raw.empty(); ++i) {
        if (i) std::this_thread::sleep_for(2ms);
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return raw;
}

// The host splits the command line into arguments as a Windows program
// would read it, so that the product sees the same arguments on both.
TEST_F(ProcessTest, HostSplitsTheCommandLineTheWindowsWay) {
    const fs::path program = lumora::testing::CopyProductProgram(apps_ / "My Apps", "Lumora.exe");
    struct Case {
        const char* commandLine;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {R"("C:\My Apps\Lumora.exe")", {R"(C:\My Apps\Lumora.exe)"}},
        {R"(C:\Apps\Lumora.exe)", {R"(C:\Apps\Lumora.exe)"}},
        // The program name takes no escapes; it ends at its closing quote.
        {R"("C:\dir\\Lumora.exe" a)", {R"(C:\dir\\Lumora.exe)", "a"}},
        {"  Lumora.exe \t a  b ", {"Lumora.exe", "a", "b"}},
        {R"(p "a b" c\d "e\\" f\"g "h\\\"i" "" j""k "l""m")",
         {"p", "a b", R"(c\d)", R"(e\)", R"(f"g)", R"(h\"i)", "", "jk", R"(l"m)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        const ProcessId pid = Start(program, c.commandLine);
        ASSERT_NE(pid, 0u);
        const std::string raw = ReadCmdline(pid);
        std::vector<std::string> argv;
        for (size_t start = 0; start < raw.size();) {
            const size_t end = raw.find('\0', start);
            argv.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(argv, c.argv);
        lumora::testing::KillProcessesRunningFrom(apps_);
    }
}

TEST_F(ProcessTest, HostStartsInItsOwnSessionWithNullStandardHandles) {
    const fs::path program = lumora::testing::CopyProductProgram(apps_ / "Lumora", "Lumora.exe");
    // A descriptor this process holds without close-on-exec must not reach
    // the new process.
    const int leak = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leak, 0);
    const ProcessId pid = Start(program, "Lumora.exe");
    ::close(leak);
    ASSERT_NE(pid, 0u);
    const fs::path proc = "/proc/" + std::to_string(pid);

    EXPECT_EQ(getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::canonical(apps_ / "Lumora"));
    // The program itself may open descriptors as it starts (GTK does), so
    // look for the leaked one rather than count them.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc / "fd", ec))
        EXPECT_NE(fs::read_symlink(entry.path(), ec), "/dev/zero") << "descriptor " << entry.path().filename();
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc / "fd" / fd), "/dev/null") << fd;
}

// A program replaced on disk while it runs keeps its name, as on Windows.
TEST_F(ProcessTest, HostNameOfADeletedProgram) {
    const fs::path program = lumora::testing::CopyProductProgram(apps_, "Lumora.exe");
    const ProcessId pid = Start(program, "Lumora.exe");
    ASSERT_NE(pid, 0u);
    fs::remove(program);
    EXPECT_EQ(lumora::platform::ProcessImageName(pid), "Lumora.exe");
    auto process = lumora::platform::Process::Open(pid);
    ASSERT_TRUE(process.has_value());
    ASSERT_TRUE(process->Terminate(1).has_value());
    EXPECT_EQ(process->WaitForExit(5s), true);
    // A zombie, not yet reaped: ended, and without a name.
    EXPECT_EQ(lumora::platform::ProcessImageName(pid), std::nullopt);
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

#endif

}  // namespace
