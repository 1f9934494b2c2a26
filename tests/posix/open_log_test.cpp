// Opening today's installer log with the desktop user's viewer. The host's
// stand-in for the desktop shell records the request in the sandbox, where
// this test reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/logger.h"
#include "installer/product.h"
#include "installer/service.h"
#include "platform/env.h"
#include "platform/sandbox.h"
#include "tests/support/testing.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Each case puts something at today's log path, asks the service to open it, then reads the
// sandbox's record of what reached the desktop shell.
TEST(OpenLog, OpensOnlyTodaysPlainLogFile) {
    struct Case {
        const char* name;
        // Receives the host path of the log. The last case ignores it and lets the real logger
        // create the file, so it also checks that logger and service agree on the path.
        void (*stage)(const fs::path& log);
        const char* error;  // "" when the log opens
    };
    const Case cases[] = {
        {"no log yet", [](const fs::path&) {}, "there is no installer log of today: "},
        {"a folder in its place", [](const fs::path& log) { fs::create_directories(log); },
         "the installer log "},
        {"a link in its place",
         [](const fs::path& log) {
             fs::create_directories(log.parent_path());
             // The link's target exists and is a plain file, so a refusal can only come from the
             // link itself.
             testing::WriteFile(log.parent_path() / "elsewhere.txt", "not the log");
             fs::create_symlink(log.parent_path() / "elsewhere.txt", log);
         },
         "the installer log "},
        {"the log an install wrote",
         [](const fs::path&) { NewLogger(product::kInstallerLogName, LogLevel::Info)->Info("installed"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox for each case keeps an earlier case's log or record from deciding this
        // one. Both it and LOCALAPPDATA must be in place before the log path is worked out.
        testing::ScopedSandbox sandbox;
        testing::ScopedEnv localAppData{"LOCALAPPDATA", "C:\\Users\\user\\AppData\\Local"};
        const std::string file = TodaysLogFile(product::kInstallerLogName);
        EXPECT_EQ(file.rfind("C:\\Users\\user\\AppData\\Local\\Lumora\\logs\\", 0), 0u) << file;
        c.stage(platform::NativePath(file));

        InstallerService service(nullptr, {});
        const auto opened = service.OpenLog();
        const fs::path record = platform::SandboxRoot() / "opened-documents.txt";
        if (*c.error == '\0') {
            EXPECT_TRUE(opened) << opened.error().Message();
            // Comparing the whole record also shows that the log was requested just once, by its
            // Windows path.
            EXPECT_EQ(testing::ReadFile(record), file + "\n");
        } else {
            ASSERT_FALSE(opened);
            // rfind from position 0 matches only at the start, so this is a prefix test.
            EXPECT_EQ(opened.error().Message().rfind(c.error + std::string(), 0), 0u) << opened.error().Message();
            EXPECT_NE(opened.error().Message().find(file), std::string::npos) << opened.error().Message();
            EXPECT_FALSE(fs::exists(record));
        }
    }
}

}  // namespace
}  // namespace lumora
