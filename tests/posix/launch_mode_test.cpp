// Files the installer writes carry no execute bits on the host (0666, as a
// Windows file has none to carry); starting one still works, as on Windows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/product_process.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartDetached, RunsAProgramWrittenWithoutExecuteBits) {
    lumora::testing::ScopedSandbox sandbox;
    lumora::testing::ScopedProcessCleanup cleanup(sandbox.Root());
    const std::string name = "Lumora-mode-" + std::to_string(getpid()) + ".exe";
    const fs::path program = lumora::testing::CopyProductProgram(lumora::platform::NativePath("C:\\Apps\\Lumora"), name);
    fs::permissions(program, fs::perms(0666));

    auto pid = lumora::platform::StartDetached("C:\\Apps\\Lumora\\" + name, "\"C:\\Apps\\Lumora\\" + name + "\"",
                                               "C:\\Apps\\Lumora");
    ASSERT_TRUE(pid) << pid.error().Message();
    for (int i = 0; i < 100 && lumora::platform::ProcessImageName(*pid) != name; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lumora::platform::ProcessImageName(*pid), name);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
