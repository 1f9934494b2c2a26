// Permission bits of the folders and files the settings and the log make.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/config.h"
#include "installer/logger.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "tests/support/testing.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

unsigned Mode(const fs::path& path) {
    struct stat st {};
    // st starts zeroed, so a failed stat is reported here with its path.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type but keeps the set-ID and sticky bits, so a stray one of those
    // fails the comparison too.
    return st.st_mode & 07777;
}

TEST(FileModes, FoldersAre0755FilesAre0644) {
    testing::ScopedSandbox sandbox;
    const std::string local = winpath::Join(sandbox.EngineRoot(), "Users\\u\\AppData\\Local");
    testing::ScopedEnv env("LOCALAPPDATA", local.c_str());
    // With the umask cleared, nothing is taken off the modes requested at creation; under the
    // usual 022 a file requested as 0666 would come out as 0644 and pass unnoticed.
    const mode_t previous = ::umask(0);

    ASSERT_TRUE(WriteLanguage("en"));
    auto log = NewLogger("installer", LogLevel::Info);
    log->SetOutput(nullptr);
    log->Info("x");
    ::umask(previous);

    const fs::path folder = platform::NativePath(winpath::Join(local, "Lumora"));
    EXPECT_EQ(Mode(folder.parent_path()), 0755u) << "missing parents too";
    EXPECT_EQ(Mode(folder), 0755u);
    EXPECT_EQ(Mode(folder / "config.json"), 0644u);
    EXPECT_EQ(Mode(folder / "logs"), 0755u);
    EXPECT_EQ(Mode(platform::NativePath(log->GetLogFile())), 0644u);
}

}  // namespace
}  // namespace lumora
