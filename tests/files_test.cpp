// File operations with Windows semantics on both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::platform::NativePath;
using lumora::platform::PathState;
using lumora::platform::QueryPath;
using lumora::platform::RenameNoReplace;
using lumora::winpath::Join;

class Files : public ::testing::Test {
protected:
    std::string Name(std::string_view relative) const { return Join(sandbox_.EngineRoot(), relative); }
    void Write(std::string_view relative, std::string_view content) const {
        lumora::testing::WriteFile(NativePath(Name(relative)), content);
    }
    std::string Read(std::string_view relative) const { return lumora::testing::ReadFile(NativePath(Name(relative))); }
    lumora::testing::ScopedSandbox sandbox_;
};

TEST_F(Files, QueryPathTellsMissingFromPresent) {
    Write("dir\\file.txt", "x");
    EXPECT_EQ(QueryPath(Name("dir")), PathState::Exists);
    EXPECT_EQ(QueryPath(Name("dir\\file.txt")), PathState::Exists);
    EXPECT_EQ(QueryPath(Name("missing")), PathState::Missing);
    EXPECT_EQ(QueryPath(Name("missing\\below")), PathState::Missing);
}

// Nothing is ever replaced: not a file, not a folder, not even an empty one.
TEST_F(Files, RenameNeverReplaces) {
    Write("from\\a.txt", "from");
    fs::create_directories(NativePath(Name("emptyFolder")));
    Write("folder\\b.txt", "kept");
    Write("file.txt", "kept");
    for (const char* target : {"emptyFolder", "folder", "file.txt"}) {
        auto renamed = RenameNoReplace(Name("from"), Name(target));
        EXPECT_FALSE(renamed.has_value()) << target;
        if (!renamed) {
            EXPECT_FALSE(renamed.error().Message().empty());
        }
    }
    EXPECT_EQ(Read("from\\a.txt"), "from");
    EXPECT_TRUE(fs::is_empty(NativePath(Name("emptyFolder"))));
    EXPECT_EQ(Read("folder\\b.txt"), "kept");
    EXPECT_EQ(Read("file.txt"), "kept");

    EXPECT_FALSE(RenameNoReplace(Name("from"), Name("no\\such\\parent")).has_value());
    EXPECT_FALSE(RenameNoReplace(Name("from"), Name("from\\inside")).has_value());
    ASSERT_TRUE(RenameNoReplace(Name("from"), Name("to")).has_value());
    EXPECT_EQ(QueryPath(Name("from")), PathState::Missing);
    EXPECT_EQ(Read("to\\a.txt"), "from");
    ASSERT_TRUE(RenameNoReplace(Name("file.txt"), Name("renamed.txt")).has_value());
    EXPECT_EQ(Read("renamed.txt"), "kept");
}

TEST_F(Files, RemoveAllTakesTheWholeTree) {
    Write("tree\\a.txt", "a");
    Write("tree\\sub\\deeper\\b.txt", "b");
    fs::create_directories(NativePath(Name("tree\\empty")));
    Write("tree\\sub\\readonly.txt", "r");
    fs::permissions(NativePath(Name("tree\\sub\\readonly.txt")), fs::perms::owner_read);
    Write("beside.txt", "stays");

    ASSERT_TRUE(lumora::platform::RemoveAll(Name("tree") + "\\").has_value());
    EXPECT_EQ(QueryPath(Name("tree")), PathState::Missing);
    EXPECT_EQ(Read("beside.txt"), "stays");
    EXPECT_TRUE(lumora::platform::RemoveAll(Name("tree")).has_value()) << "a missing tree is no error";
    ASSERT_TRUE(lumora::platform::RemoveAll(Name("beside.txt")).has_value());
    EXPECT_EQ(QueryPath(Name("beside.txt")), PathState::Missing);
}

#ifndef _WIN32
// A link inside the tree goes; what it points to stays.
TEST_F(Files, RemoveAllDoesNotFollowLinks) {
    Write("outside\\keep.txt", "keep");
    fs::create_directories(NativePath(Name("tree")));
    fs::create_directory_symlink(NativePath(Name("outside")), NativePath(Name("tree\\link")));
    ASSERT_TRUE(lumora::platform::RemoveAll(Name("tree")).has_value());
    EXPECT_EQ(QueryPath(Name("tree")), PathState::Missing);
    EXPECT_EQ(Read("outside\\keep.txt"), "keep");
}
#endif

class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& to) : previous_(fs::current_path()) {
        fs::create_directories(to);
        fs::current_path(to);
    }
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST_F(Files, FullPathFollowsWindowsRules) {
    const std::string cwd = Name("work\\here");
    CurrentFolder current(NativePath(cwd));
    const std::string drive = cwd.substr(0, 2);
    const std::string other = (drive[0] == 'Q' || drive[0] == 'q') ? "R:" : "Q:";
    const struct {
        std::string name;
        std::string want;
    } cases[] = {
        {"D:\\Apps\\..\\Lumora\\", "D:\\Lumora"},
        {"d:/apps//Lumora", "d:\\apps\\Lumora"},
        {"\\\\server\\share\\a\\..\\Lumora", "\\\\server\\share\\Lumora"},
        {"Lumora", cwd + "\\Lumora"},
        {".\\Lumora\\", cwd + "\\Lumora"},
        {"..\\Lumora", Name("work\\Lumora")},
        {"\\Lumora", drive + "\\Lumora"},
        {drive + "Lumora", cwd + "\\Lumora"},
        {other + "Lumora", other + "\\Lumora"},
    };
    for (const auto& c : cases) {
        auto full = lumora::platform::FullPath(c.name);
        ASSERT_TRUE(full.has_value()) << c.name << ": " << full.error().Message();
        EXPECT_EQ(*full, c.want) << c.name;
    }
}

}  // namespace
