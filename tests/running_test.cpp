// Finding and stopping the product's running copies, with real processes
// of the product's own main program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "installer/running.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/product_process.h"
#include "tests/support/testing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using lumora::platform::ProcessId;

// Under Wine the processes are the test prefix's own, so the product's real
// name is safe to use. On the host every process of the machine is visible
// (other test runs' included), so the copies get a name of their own.
std::string ProgramName() {
#ifdef _WIN32
    return "Lumora.exe";
#else
    return "Lumora-test-" + std::to_string(getpid()) + ".exe";
#endif
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class RunningTest : public ::testing::Test {
protected:
    ProcessId Start(const fs::path& folder, const std::string& fileName) {
        const fs::path program = lumora::testing::CopyProductProgram(folder, fileName);
        const std::string name = lumora::platform::EngineName(program);
        auto pid = lumora::platform::StartDetached(name, "\"" + name + "\"", lumora::platform::EngineName(folder));
        EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().Message());
        return pid.value_or(0);
    }

    static bool Running(ProcessId pid) { return lumora::platform::ProcessImageName(pid).has_value(); }

    lumora::testing::ScopedHiddenDesktop hiddenDesktop_;
    lumora::testing::ScopedSandbox sandbox_;
    fs::path root_ = sandbox_.Root() / "drive_c";
    lumora::testing::ScopedProcessCleanup cleanup_{sandbox_.Root()};
    const std::string name_ = ProgramName();
};

TEST_F(RunningTest, NamesMatchIgnoringCaseAndFolder) {
    ASSERT_NE(Start(root_ / "Apps" / "Lumora", name_), 0u);
    const std::string stem = name_.substr(0, name_.size() - 4);
    struct Case {
        std::string asked;
        bool running;
    };
    const Case cases[] = {
        {name_, true},
        {Upper(name_), true},
        {Lower(name_), true},
        {stem, false},                        // no extension
        {name_ + " ", false},
        {"x" + name_, false},
        {name_.substr(1), false},
        {"C:\\Apps\\Lumora\\" + name_, false},  // names only, never folders
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lumora::IsProcessRunning(c.asked), c.running) << c.asked;
}

TEST_F(RunningTest, KillEndsEveryCopyWhereverStartedAndWaitsForThem) {
    const ProcessId first = Start(root_ / "Program Files" / "Lumora", name_);
    const ProcessId second = Start(root_ / "Users" / "user" / "Other Copy", name_);
    // Its file name differs in case only: the same program by name.
    const ProcessId third = Start(root_ / "Elsewhere", Upper(name_));
    const ProcessId bystander = Start(root_ / "Program Files" / "Lumora", "Bystander.exe");
    for (ProcessId pid : {first, second, third, bystander}) ASSERT_NE(pid, 0u);
    ASSERT_TRUE(lumora::IsProcessRunning(name_));

    auto killed = lumora::KillProcess(name_);
    ASSERT_TRUE(killed.has_value()) << killed.error().Message();

    // Gone by the time KillProcess returns, not merely told to go.
    for (ProcessId pid : {first, second, third}) EXPECT_FALSE(Running(pid)) << pid;
    EXPECT_FALSE(lumora::IsProcessRunning(name_));
    EXPECT_TRUE(Running(bystander));
    // The ended program's files are free for the install to replace.
    std::error_code ec;
    fs::remove_all(root_ / "Users" / "user" / "Other Copy", ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(RunningTest, NothingToKill) {
    const std::string absent = "Absent-" + name_;
    EXPECT_FALSE(lumora::IsProcessRunning(absent));
    auto killed = lumora::KillProcess(absent);
    ASSERT_FALSE(killed.has_value());
    EXPECT_EQ(killed.error().Message(), "no process named " + absent + " found to kill");
}

}  // namespace
