// Stopping when a matching process refuses to be ended. The host stands
// in for a protected process with one owned by root, while the stop runs
// in a child that may see every process's image (CAP_SYS_PTRACE) but may
// only signal its own user's (no CAP_KILL), like an installer that can list
// a service's process but not end it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "installer/running.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/product_process.h"
#include "tests/support/testing.h"
#include "tests/support/unprivileged_posix.h"

namespace {

namespace fs = std::filesystem;
using lumora::platform::ProcessId;

class RefusedKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to set up a process owned by another user";
    }

    ProcessId Start(const fs::path& folder) {
        lumora::testing::CopyProductProgram(folder, name_);
        return StartCopy(folder);
    }
    ProcessId StartCopy(const fs::path& folder) {
        const fs::path program = folder / name_;
        const std::string engineName = lumora::platform::EngineName(program);
        auto pid = lumora::platform::StartDetached(engineName, engineName, lumora::platform::EngineName(folder));
        return pid.value_or(0);
    }

    // Runs the stop as the unprivileged user, after that user started
    // its own copy when `ownCopy` is set. Returns the stop's message ("" on
    // success) and the ID of the own copy.
    std::pair<std::string, ProcessId> KillAsNobody(bool ownCopy) {
        // Copied here: the unprivileged user may not write below the sandbox.
        const fs::path ownFolder = root_ / "Users" / "nobody";
        if (ownCopy) lumora::testing::CopyProductProgram(ownFolder, name_);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            std::string report = "setup failed";
            ProcessId own = 0;
            if (lumora::testing::DropToNobodyWhoCanLook() && (!ownCopy || (own = StartCopy(ownFolder)) != 0)) {
                auto killed = lumora::StopProgram(name_);
                report = killed ? "" : killed.error().Message();
            }
            report = std::to_string(own) + "\n" + report;
            (void)!write(out[1], report.data(), report.size());
            _exit(0);
        }
        close(out[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        waitpid(child, nullptr, 0);
        const size_t nl = text.find('\n');
        return {text.substr(nl + 1), static_cast<ProcessId>(std::stoul(text.substr(0, nl)))};
    }

    lumora::testing::ScopedSandbox sandbox_;
    fs::path root_ = sandbox_.Root() / "drive_c";
    lumora::testing::ScopedProcessCleanup cleanup_{sandbox_.Root()};
    const std::string name_ = "Lumora-refused-" + std::to_string(getpid()) + ".exe";
};

TEST_F(RefusedKillTest, OneRefusesOneEnds) {
    const ProcessId guarded = Start(root_ / "Program Files" / "Lumora");
    ASSERT_NE(guarded, 0u);

    auto [message, own] = KillAsNobody(true);
    ASSERT_NE(own, 0u) << message;
    EXPECT_EQ(message, "failed to kill process " + name_ + " (PID: " + std::to_string(guarded) +
                           "): Operation not permitted");
    EXPECT_TRUE(lumora::platform::ProcessImageName(guarded).has_value());
    EXPECT_FALSE(lumora::platform::ProcessImageName(own).has_value()) << "the user's own copy was not ended";
}

TEST_F(RefusedKillTest, TheOnlyMatchRefuses) {
    const ProcessId guarded = Start(root_ / "Program Files" / "Lumora");
    ASSERT_NE(guarded, 0u);

    auto [message, own] = KillAsNobody(false);
    EXPECT_EQ(message, "failed to kill process " + name_ + " (PID: " + std::to_string(guarded) +
                           "): Operation not permitted");
    EXPECT_TRUE(lumora::platform::ProcessImageName(guarded).has_value());
}

}  // namespace
