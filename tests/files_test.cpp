// File operations with Windows semantics on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/links.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::platform::EntryKind;
using lumora::platform::NativePath;
using lumora::platform::PathState;
using lumora::platform::QueryPath;
using lumora::platform::RenameNoReplace;
using lumora::winpath::Join;

// Each test gets a fixture object of its own from gtest, and so its own sandbox_ and its own
// files. The calls under test take full names in Windows form; NativePath turns such a name into a
// path that std::filesystem and the test helpers can open on the running build.
class Files : public ::testing::Test {
protected:
    std::string Name(std::string_view relative) const { return Join(sandbox_.EngineRoot(), relative); }
    // The tests count on WriteFile making missing parent folders: "dir\\file.txt" is written with
    // no "dir" made before it.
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
    // A missing parent gives the same answer as a missing last part, not an error state of its
    // own.
    EXPECT_EQ(QueryPath(Name("missing\\below")), PathState::Missing);
}

// Every missing folder down to the last is made, whatever separators the
// name uses or ends in; a file on the way fails, naming it.
TEST_F(Files, MakeFoldersMakesEveryMissingFolder) {
    // Has to be there before the loop, since the last two cases run into it.
    Write("file", "x");
    struct Case {
        const char* name;       // under the sandbox root
        const char* made;       // a folder that is there afterwards, or nullptr
        const char* failsFor;   // the name the failure gives, or nullptr
    };
    // The cases share one sandbox and run in order, so the second finds the folders the first made
    // and must still succeed. A row sets either made or failsFor, never both, and the loop chooses
    // its branch by made alone.
    const Case cases[] = {
        {"a\\b\\c", "a\\b\\c", nullptr},
        {"a\\b\\c", "a\\b\\c", nullptr},  // already there
        {"d/e\\f", "d\\e\\f", nullptr},
        {"g\\h\\\\", "g\\h", nullptr},
        {"file\\below", nullptr, "file"},
        {"file\\below\\deeper", nullptr, "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = lumora::platform::MakeFolders(Name(c.name));
        if (c.made) {
            ASSERT_TRUE(made) << made.error().Message();
            EXPECT_TRUE(fs::is_directory(NativePath(Name(c.made))));
        } else {
            ASSERT_FALSE(made);
            // For "file\\below\\deeper" the message must contain the full name of "file", the
            // entry in the way. Only the name is looked for, so the wording around it is free.
            EXPECT_NE(made.error().Message().find(Name(c.failsFor)), std::string::npos) << made.error().Message();
        }
    }
    // An empty name leaves nothing to make and counts as success.
    EXPECT_TRUE(lumora::platform::MakeFolders(""));
}

// Nothing is ever replaced: not a file, not a folder, not even an empty one.
TEST_F(Files, RenameNeverReplaces) {
    Write("from\\a.txt", "from");
    fs::create_directories(NativePath(Name("emptyFolder")));
    Write("folder\\b.txt", "kept");
    Write("file.txt", "kept");
    // The source is a folder, which makes "emptyFolder" the telling target: POSIX rename() quietly
    // puts a folder over an empty one, while it refuses a filled folder or a file. A plain rename
    // would therefore fail this test only there.
    for (const char* target : {"emptyFolder", "folder", "file.txt"}) {
        auto renamed = RenameNoReplace(Name("from"), Name(target));
        EXPECT_FALSE(renamed.has_value()) << target;
        if (!renamed) {
            EXPECT_FALSE(renamed.error().Message().empty());
        }
    }
    // A refused rename must leave both sides alone, so the source is checked as well as the three
    // targets.
    EXPECT_EQ(Read("from\\a.txt"), "from");
    EXPECT_TRUE(fs::is_empty(NativePath(Name("emptyFolder"))));
    EXPECT_EQ(Read("folder\\b.txt"), "kept");
    EXPECT_EQ(Read("file.txt"), "kept");

    // Missing parents of the target are not made, and a folder cannot go inside itself. "from" has
    // to survive both refusals, because the next rename moves it.
    EXPECT_FALSE(RenameNoReplace(Name("from"), Name("no\\such\\parent")).has_value());
    EXPECT_FALSE(RenameNoReplace(Name("from"), Name("from\\inside")).has_value());
    ASSERT_TRUE(RenameNoReplace(Name("from"), Name("to")).has_value());
    EXPECT_EQ(QueryPath(Name("from")), PathState::Missing);
    EXPECT_EQ(Read("to\\a.txt"), "from");
    // The same call moves a single file, not just a folder.
    ASSERT_TRUE(RenameNoReplace(Name("file.txt"), Name("renamed.txt")).has_value());
    EXPECT_EQ(Read("renamed.txt"), "kept");
}

TEST_F(Files, RemoveAllTakesTheWholeTree) {
    Write("tree\\a.txt", "a");
    Write("tree\\sub\\deeper\\b.txt", "b");
    fs::create_directories(NativePath(Name("tree\\empty")));
    Write("tree\\sub\\readonly.txt", "r");
    // Windows refuses to delete a file marked read-only, while POSIX looks at the permissions of
    // the folder around it. The removal has to succeed under both rules. The content is written
    // first, as the file takes no writes after this.
    fs::permissions(NativePath(Name("tree\\sub\\readonly.txt")), fs::perms::owner_read);
    Write("beside.txt", "stays");

    // The trailing separator is deliberate: the name must mean the same tree with or without it.
    ASSERT_TRUE(lumora::platform::RemoveAll(Name("tree") + "\\").has_value());
    EXPECT_EQ(QueryPath(Name("tree")), PathState::Missing);
    EXPECT_EQ(Read("beside.txt"), "stays");
    EXPECT_TRUE(lumora::platform::RemoveAll(Name("tree")).has_value()) << "a missing tree is no error";
    // A plain file is a valid argument too, not just a folder.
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
    // A walk that went into tree\\link would have deleted keep.txt by its path through the link,
    // so the surviving file is the proof.
    EXPECT_EQ(Read("outside\\keep.txt"), "keep");
}
#endif

// ---------------------------------------------------------------------------
// No following: a tree with links in it, and the operations that must never
// pass one.

class NoFollow : public Files {
protected:
    // Lays out "outside", which must never change, "root" with links at two depths, "clean" with
    // none, and a link to each of the last two. A skip or a failed ASSERT here keeps the test body
    // from running, so the tests can take all the links for granted.
    void SetUp() override {
        if (!lumora::testing::ScopedLinks::Supported()) GTEST_SKIP() << "no way to make links here";
        Write("outside\\keep.txt", "keep");
        // Bait for folder removal: being empty, it would go at once if a call reached it through a
        // link.
        fs::create_directories(NativePath(Name("outside\\empty")));
        Write("root\\file.txt", "file");
        Write("root\\sub\\inner.txt", "inner");
        fs::create_directories(NativePath(Name("root\\sub\\empty")));
        Write("clean\\a\\b.txt", "b");
        fs::create_directories(NativePath(Name("clean\\a\\empty")));
        ASSERT_TRUE(Link("outside", "root\\linkdir"));
        ASSERT_TRUE(Link("outside\\keep.txt", "root\\linkfile"));
        ASSERT_TRUE(Link("outside", "root\\sub\\deeplink"));
        ASSERT_TRUE(Link("root", "rootlink"));
        ASSERT_TRUE(Link("clean", "cleanlink"));  // a link above a root is not judged
        // Its target does not exist, so a check that follows links would report the name as free.
        ASSERT_TRUE(Link("outside\\missing", "root\\sub\\dangling"));
    }
    // The target comes first, then the name of the link, both relative to the sandbox root.
    bool Link(std::string_view target, std::string_view link) {
        return links_.Make(NativePath(Name(target)), NativePath(Name(link)));
    }
    // Everything outside the tree the links point into is as it was.
    void ExpectOutsideIntact() {
        EXPECT_EQ(Read("outside\\keep.txt"), "keep");
        EXPECT_TRUE(fs::is_directory(NativePath(Name("outside\\empty"))));
    }
    // As a member of the derived class this is destroyed before sandbox_ in the base, so any
    // cleanup it does runs while the sandbox still exists.
    lumora::testing::ScopedLinks links_;
};

TEST_F(NoFollow, QueryEntrySaysWhatIsThereWithoutFollowing) {
    // Only the last part of a name is kept from being followed: "rootlink" is a Link, yet
    // "cleanlink\\a\\b.txt" is looked up through the link above it and is a File.
    const struct {
        const char* name;
        EntryKind kind;
    } cases[] = {
        {"root\\file.txt", EntryKind::File},     {"root\\sub", EntryKind::Folder},
        {"root\\linkdir", EntryKind::Link},      {"root\\linkfile", EntryKind::Link},
        {"rootlink", EntryKind::Link},           {"root\\missing", EntryKind::Missing},
        {"root\\missing\\below", EntryKind::Missing}, {"cleanlink\\a\\b.txt", EntryKind::File},
    };
    for (const auto& c : cases) EXPECT_EQ(lumora::platform::QueryEntry(Name(c.name)), c.kind) << c.name;
}

TEST_F(NoFollow, RemovesFilesAndEmptyFoldersOnlyWhereNoLinkIsOnTheWay) {
    using lumora::platform::RemoveEmptyFolderNoFollow;
    using lumora::platform::RemoveFileNoFollow;
    // A link at the root or below it refuses the removal; one above the root does not, as with
    // "cleanlink\\a". The rows share one tree and run in order, so a removal lasts: by the time
    // "sub" is tried as a folder, inner.txt and empty are gone, and deeplink and dangling are what
    // keep it from being empty.
    const struct {
        const char* what;
        bool folder;
        const char* root;
        const char* relative;
        bool removed;
    } cases[] = {
        {"a file", false, "root", "file.txt", true},
        {"a file below, backslashes", false, "root", "sub\\inner.txt", true},
        {"the link to a file", false, "root", "linkfile", false},
        {"a file through a link to a folder", false, "root", "linkdir/keep.txt", false},
        {"a file below a root that is a link", false, "rootlink", "file.txt", false},
        {"a file below a root reached through a link above it", false, "cleanlink\\a", "b.txt", true},
        {"a folder as a file", false, "root", "sub", false},
        {"a climb out of the root", false, "root", "../outside/keep.txt", false},
        {"a missing file", false, "root", "nothing.txt", false},
        {"nothing at all", false, "root", "", false},
        {"an empty folder", true, "root", "sub/empty", true},
        {"a folder that is not empty", true, "root", "sub", false},
        {"the link to a folder", true, "root", "linkdir", false},
        {"an empty folder through a link", true, "root", "sub/deeplink/empty", false},
        {"the root itself, empty", true, "clean\\a\\empty", ".", true},
        {"the root itself, a link", true, "rootlink", "", false},
        {"a file as a folder", true, "root", "file.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = Name(c.root);
        const std::string target = Join(root, c.relative);
        // Taken before the call, so that a refused row can be compared with it. Some refused rows,
        // such as "nothing.txt", name something that was never there, and for those there is no
        // state to keep.
        const EntryKind before = lumora::platform::QueryEntry(target);
        auto result = c.folder ? RemoveEmptyFolderNoFollow(root, c.relative) : RemoveFileNoFollow(root, c.relative);
        EXPECT_EQ(result.has_value(), c.removed) << (result ? "" : result.error().Message());
        if (c.removed) {
            EXPECT_EQ(lumora::platform::QueryEntry(target), EntryKind::Missing);
        } else {
            EXPECT_FALSE(result.error().Message().empty());
            if (before != EntryKind::Missing) {
                EXPECT_EQ(lumora::platform::QueryEntry(target), before) << "changed although refused";
            }
        }
        // Checked in each round rather than once at the end, so that the trace names the row that
        // did the damage.
        ExpectOutsideIntact();
    }
    EXPECT_EQ(lumora::platform::QueryEntry(Name("root\\linkdir")), EntryKind::Link);
    EXPECT_EQ(lumora::platform::QueryEntry(Name("rootlink")), EntryKind::Link);
}

TEST_F(NoFollow, FindsTheFirstLinkAtOrBelowAFolder) {
    // When a folder holds several links, the test does not fix which one is found first, so any of
    // those listed passes. A folder that is itself a link gives its own name: "rootlink" yields
    // "rootlink", not a link inside it. A missing folder or a plain file is no error, just no
    // link.
    const struct {
        const char* folder;
        std::vector<std::string> any;  // one of these, or none when empty
    } cases[] = {
        {"root", {"root\\linkdir", "root\\linkfile", "root\\sub\\deeplink", "root\\sub\\dangling"}},
        {"root\\sub", {"root\\sub\\deeplink", "root\\sub\\dangling"}},
        {"root\\sub\\empty", {}},
        {"rootlink", {"rootlink"}},
        {"cleanlink\\a", {}},
        {"clean", {}},
        {"missing", {}},
        {"root\\file.txt", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto found = lumora::platform::FindLinkAtOrBelow(Name(c.folder));
        // The result has two layers: the outer one fails on an error, the inner one is empty when
        // there is no link. Both are checked before **found is read.
        ASSERT_TRUE(found.has_value()) << found.error().Message();
        if (c.any.empty()) {
            EXPECT_EQ(*found, std::nullopt);
            continue;
        }
        ASSERT_TRUE(found->has_value());
        std::vector<std::string> names;
        for (const auto& n : c.any) names.push_back(Name(n));
        EXPECT_NE(std::find(names.begin(), names.end(), **found), names.end()) << **found;
    }
}

TEST_F(NoFollow, AFolderActsOnlyOnItsOwnEntries) {
    // The steps below build on each other: new.txt is made, then renamed over file.txt, which is
    // removed near the end. Moving or dropping a step changes the listing expected last.
    auto root = lumora::platform::Folder::OpenRoot(Name("root"));
    ASSERT_TRUE(root.has_value()) << root.error().Message();
    EXPECT_FALSE(lumora::platform::Folder::OpenRoot(Name("rootlink")).has_value());
    EXPECT_FALSE(root->Open("linkdir").has_value());
    EXPECT_FALSE(root->Open("sub/deeplink").has_value());
    auto sub = root->Open("sub");
    ASSERT_TRUE(sub.has_value()) << sub.error().Message();
    // A folder opened by a relative name still reports its full one.
    EXPECT_EQ(sub->Name(), Name("root\\sub"));

    // Folders: made once, found again, never through or over a link.
    EXPECT_EQ(root->MakeFolder("made").value_or(false), true) << "made";
    // The value is true when the folder was made and false when it was already there. Each
    // value_or fallback is the opposite of what is expected, so an error cannot pass for the right
    // answer.
    EXPECT_EQ(root->MakeFolder("made").value_or(true), false) << "found again";
    auto overLink = root->MakeFolder("linkdir");
    ASSERT_FALSE(overLink.has_value());
    // The link leads to a real folder, but that does not count as "already there"; the error names
    // the link in full.
    EXPECT_NE(overLink.error().Message().find(Name("root\\linkdir")), std::string::npos) << overLink.error().Message();
    EXPECT_FALSE(root->MakeFolder("file.txt").has_value());

    // New files: never over anything, a dangling link included.
    for (const char* taken : {"file.txt", "linkfile", "sub"}) EXPECT_FALSE(root->CreateNewFile(taken).has_value()) << taken;
    // A create that followed this link would find nothing at its end and make outside\\missing.
    EXPECT_FALSE(sub->CreateNewFile("dangling").has_value());
    {
        auto file = root->CreateNewFile("new.txt");
        ASSERT_TRUE(file.has_value()) << file.error().Message();
        const std::string text = "fresh";
        // The span only points into text, which is why text is a named string that outlives the
        // call.
        ASSERT_TRUE(file->Write(std::as_bytes(std::span(text.data(), text.size()))).has_value());
        ASSERT_TRUE(file->Close().has_value());
    }
    // The fallback turns a failed read into a readable mismatch instead of an access to a missing
    // value.
    EXPECT_EQ(root->ReadFile("new.txt").value_or("<failed>"), "fresh");
    EXPECT_FALSE(root->ReadFile("linkfile").has_value());
    {
        auto file = root->CreateNewFile("discarded.txt");
        ASSERT_TRUE(file.has_value());
        file->Discard();
        // Asked while file is still in scope: Discard itself removes the file, not the end of the
        // block.
        EXPECT_EQ(root->Query("discarded.txt"), EntryKind::Missing);
    }

    // Renames: no replace unless asked, and then only over a file.
    EXPECT_FALSE(root->Rename("new.txt", "file.txt").has_value());
    EXPECT_EQ(Read("root\\file.txt"), "file");
    EXPECT_FALSE(root->Rename("linkfile", "moved").has_value());
    // The third argument allows replacing, yet a link or a folder at the target is refused all the
    // same. new.txt must outlast these refusals for the rename that succeeds.
    EXPECT_FALSE(root->Rename("new.txt", "linkfile", true).has_value());
    EXPECT_FALSE(root->Rename("new.txt", "sub", true).has_value());
    ASSERT_TRUE(root->Rename("new.txt", "file.txt", true).has_value());
    EXPECT_EQ(Read("root\\file.txt"), "fresh");
    EXPECT_EQ(root->Query("new.txt"), EntryKind::Missing);
    ASSERT_TRUE(root->Rename("made", "renamed").has_value());
    EXPECT_EQ(root->Query("renamed"), EntryKind::Folder);

    // Removal through the folder: files and empty folders, never links.
    EXPECT_FALSE(root->RemoveFile("linkfile").has_value());
    EXPECT_FALSE(root->RemoveEmptyFolder("linkdir").has_value());
    // This is the folder first made as "made", still empty after its rename.
    EXPECT_TRUE(root->RemoveEmptyFolder("renamed").has_value());
    EXPECT_TRUE(root->RemoveFile("file.txt").has_value());

    const auto listing = root->List();
    ASSERT_TRUE(listing.has_value()) << listing.error().Message();
    std::vector<std::string> names;
    for (const auto& child : *listing) names.push_back(child.Name);
    // Sorted because the test relies on no listing order. Links are listed under their own names
    // like other entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linkdir", "linkfile", "sub"}));
    ExpectOutsideIntact();
}

// A file replaced whole: through a flushed file beside it renamed over it,
// never through a link at either name.
TEST_F(NoFollow, ReplacesAFileWholeAndFlushes) {
    auto root = lumora::platform::Folder::OpenRoot(Name("root"));
    ASSERT_TRUE(root.has_value()) << root.error().Message();
    struct Case {
        const char* what;
        const char* name;
        bool ok;
    };
    // Takes the temporary name of the first case in advance. CreateNewFile refuses a taken name,
    // but ReplaceFile has to get past this leftover.
    Write("root\\file.txt.new", "left by an earlier run");
    const Case cases[] = {
        {"an existing file, a leftover beside it", "file.txt", true},
        {"a new file", "fresh.txt", true},
        {"a link at the name", "linkfile", false},
        {"a folder at the name", "sub", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string temp = std::string(c.name) + ".new";
        auto replaced = root->ReplaceFile(c.name, temp, "new content");
        EXPECT_EQ(replaced.has_value(), c.ok) << (replaced ? "" : replaced.error().Message());
        if (c.ok) {
            EXPECT_EQ(root->ReadFile(c.name).value_or("<failed>"), "new content");
        }
        // Holds for the refused rows as well: after the attempt on "linkfile" there must be no
        // "linkfile.new".
        EXPECT_EQ(root->Query(temp), EntryKind::Missing) << "nothing stays beside it";
    }
    // Here the link is the temporary name. Writing through it would overwrite outside\\keep.txt,
    // which the last check of this test would show.
    EXPECT_FALSE(root->ReplaceFile("file.txt", "linkfile", "x").has_value()) << "a link as the temporary name";
    EXPECT_EQ(Read("root\\file.txt"), "new content");

    EXPECT_TRUE(root->Flush().has_value());
    EXPECT_TRUE(root->FlushFile("file.txt").has_value());
    EXPECT_FALSE(root->FlushFile("linkfile").has_value());
    EXPECT_FALSE(root->FlushFile("missing.txt").has_value());
    ExpectOutsideIntact();
}

// Moves the process into a folder for the length of a scope. The working directory belongs to the
// whole process, so it must be put back on each way out, a failed ASSERT included. It is also back
// before the fixture's sandbox_ is destroyed, which matters on Windows, where a process's current
// folder cannot be removed.
class CurrentFolder {
public:
    // previous_ is set in the initialiser list, before the body changes the directory. The folder
    // is made first because current_path() fails on a missing one.
    explicit CurrentFolder(const fs::path& to) : previous_(fs::current_path()) {
        fs::create_directories(to);
        fs::current_path(to);
    }
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST_F(Files, FullPathFollowsWindowsRules) {
    // Two levels deep, so that "..\\Lumora" has a parent inside the sandbox to land in:
    // work\\Lumora.
    const std::string cwd = Name("work\\here");
    CurrentFolder current(NativePath(cwd));
    // The drive part, such as "C:". This needs sandbox names to begin with a drive letter on both
    // builds.
    const std::string drive = cwd.substr(0, 2);
    // Any drive but the sandbox's own will do: Q:, or R: when the sandbox is itself on Q:.
    const std::string other = (drive[0] == 'Q' || drive[0] == 'q') ? "R:" : "Q:";
    // A drive letter without a separator is relative to that drive's current folder: on the
    // sandbox's drive "C:Lumora" becomes cwd\\Lumora, while on the other drive "Q:Lumora" becomes
    // "Q:\\Lumora". A leading single backslash keeps the current drive but drops its folder.
    // Trailing and doubled separators go, and the letter case stays as given. The test makes none
    // of the Lumora folders, so the answers cannot depend on their being there.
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
