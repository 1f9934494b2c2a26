// The install's steps one by one: the list that runs and undoes them, and
// the steps whose undoing is more than a rename: the Uninstall key, the
// install record, the leftovers of an interrupted install, the stop.
#include "installer/install_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "installer/logger.h"
#include "installer/running.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/links.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// The list.

// Records what the list asks of it in one shared journal.
class Recorder : public WorkItem {
public:
    // With `fails` set, `Do` writes its entry first and then returns an error, so a failing step
    // still shows up in the journal. `kind` is what the list should hand back with that error.
    Recorder(std::string name, std::vector<std::string>& journal, bool fails = false,
             FailureKind kind = FailureKind::Other)
        : name_(std::move(name)), journal_(journal), fails_(fails), kind_(kind) {}
    Result<void> Do() override {
        journal_.push_back("do " + name_);
        if (fails_) return Fail("failed to " + name_);
        return {};
    }
    void Rollback() override { journal_.push_back("undo " + name_); }
    void Commit() override { journal_.push_back("commit " + name_); }
    FailureKind Kind() const override { return kind_; }

private:
    std::string name_;
    // Held by reference, so the journal must outlive each recorder. The tests declare it outside
    // the block that holds the list, because a list that is dropped uncommitted still calls
    // `Rollback` on its steps.
    std::vector<std::string>& journal_;
    bool fails_;
    FailureKind kind_;
};

// Runs three lists, each in a block of its own, and compares the journal only after the block has
// ended. Entries made by the list's destructor are therefore part of what is checked: a second
// undo after a failed run, or an undo after a commit, would break the exact match.
TEST(WorkItemList, UndoesInReverseOnTheFirstFailureAndCommitsInOrder) {
    std::vector<std::string> journal;
    {
        WorkItemList list;
        ASSERT_TRUE(list.Run(std::make_unique<Recorder>("a", journal)));
        ASSERT_TRUE(list.Run(std::make_unique<Recorder>("b", journal)));
        auto failed = list.Run(std::make_unique<Recorder>("c", journal, true, FailureKind::ProductRunning));
        ASSERT_FALSE(failed);
        // The kind comes from the step's `Kind()` and the message from its `Do()`; the list has to
        // carry both through.
        EXPECT_EQ(failed.error().Kind, FailureKind::ProductRunning);
        EXPECT_EQ(failed.error().Cause.Message(), "failed to c");
    }
    // The failed step is undone too: it may have done part of its work.
    EXPECT_THAT(journal, ElementsAre("do a", "do b", "do c", "undo c", "undo b", "undo a"));

    journal.clear();
    {
        WorkItemList list;
        ASSERT_TRUE(list.Run(std::make_unique<Recorder>("a", journal)));
        ASSERT_TRUE(list.Run(std::make_unique<Recorder>("b", journal)));
        list.Commit();
    }
    EXPECT_THAT(journal, ElementsAre("do a", "do b", "commit a", "commit b"));

    journal.clear();
    {
        WorkItemList list;  // dropped before a commit: undone
        ASSERT_TRUE(list.Run(std::make_unique<Recorder>("a", journal)));
    }
    EXPECT_THAT(journal, ElementsAre("do a", "undo a"));
}

// ---------------------------------------------------------------------------
// Steps on disk and in the registry.

class Steps : public ::testing::Test {
protected:
    // Gives the name in the form the installer takes; `Native` gives the same place in the form
    // `std::filesystem` takes. Steps get the first, checks on disk use the second.
    std::string Folder(std::string_view relative) const { return winpath::Join(sandbox_.EngineRoot(), relative); }
    fs::path Native(std::string_view relative) const { return platform::NativePath(Folder(relative)); }
    std::string Log() const { return testing::ReadFile(platform::NativePath(log_.GetLogFile())); }

    // Must stay declared before `log_`: members are initialized in this order, and the initializer
    // of `log_` calls `Folder`, which reads the sandbox. Destruction runs the other way, so the
    // logger goes before the sandbox does.
    testing::ScopedSandbox sandbox_;
    testing::ScopedRegistry registry_;
    Logger log_{Folder("steps.log"), LogLevel::Info};
};

// Takes a comparable picture of a key. Each value becomes its type number, a colon and its raw
// bytes, so a value restored with the right text but the wrong type still differs. A key that is
// absent gives one entry with an empty name, which can't be confused with a key that exists but
// has none of these values. Values outside the list are not seen.
std::map<std::string, std::string> KeyValues(std::string_view key) {
    std::map<std::string, std::string> values;
    auto open = platform::RegKey::Open(platform::RegRoot::LocalMachine, key, platform::kKeyQueryValue);
    if (!open) return {{"", "<no key>"}};
    for (const char* name : {"DisplayName", "Publisher", "InstallDate", "InstallLocation", "UninstallString",
                             "EstimatedSize", "NoModify", "Comments"}) {
        auto value = open->QueryValue(name);
        values[name] = value ? std::to_string(value->type) + ":" + std::string(value->data.begin(), value->data.end())
                             : "<missing>";
    }
    return values;
}

// Puts back what the write changed, also when the write stopped part way:
// a text with a zero character cannot be a string value, so the fifth
// value fails after four were written.
TEST_F(Steps, TheUninstallKeyComesBackAsItWas) {
    const std::string key = getUninstallRegistryKeyPath("LumoraStepsTest");
    RegistryInfo good;
    good.DisplayName = "Lumora";
    good.InstallLocation = "C:\\Apps\\Lumora";
    good.UninstallString = "\"C:\\Apps\\Lumora\\lumora-uninstaller.exe\"";
    RegistryInfo broken = good;
    // The length is passed because the constructor would otherwise stop at the zero and give the
    // valid text `C:\Apps\Lu`. The 15 characters are 10 before the zero, the zero itself and 4
    // after it.
    broken.InstallLocation = std::string("C:\\Apps\\Lu\0mora", 15);
    for (const bool existed : {false, true}) {
        for (const RegistryInfo* info : {&good, &broken}) {
            SCOPED_TRACE(std::string(existed ? "over an earlier key" : "no earlier key") +
                         (info == &good ? ", written" : ", stopped part way"));
            (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, key);
            // The earlier key differs from the new one in more than text: `InstallDate` has the
            // expandable string type, and `Publisher`, `InstallLocation`, `UninstallString` and
            // `NoModify` are absent. Undoing must bring back the type and remove what was not
            // there.
            if (existed) {
                auto earlier = platform::RegKey::Create(platform::RegRoot::LocalMachine, key, platform::kKeySetValue);
                ASSERT_TRUE(earlier);
                ASSERT_TRUE(earlier->SetString("DisplayName", "Lumora 0.9"));
                ASSERT_TRUE(earlier->SetString("InstallDate", "20000101", platform::kRegExpandSz));
                ASSERT_TRUE(earlier->SetDword("EstimatedSize", 7));
                ASSERT_TRUE(earlier->SetString("Comments", "someone else's"));
            }
            const auto before = KeyValues(key);
            WorkItemList list;
            // A failed `Run` has already undone the step by the time it returns, so only the
            // successful case below calls `Rollback`. Both then meet at the same comparison with
            // `before`.
            auto done = list.Run(RegisterProduct("LumoraStepsTest", *info, log_));
            EXPECT_EQ(done.has_value(), info == &good);
            if (done) {
                // Type 1 is a plain string. Seeing it here proves that the key was really written;
                // otherwise the comparison after the rollback would also pass for a step that did
                // nothing.
                EXPECT_EQ(KeyValues(key).at("InstallLocation").substr(0, 2), "1:");
                list.Rollback();
            } else {
                EXPECT_THAT(done.error().Cause.Message(),
                            HasSubstr("failed to write uninstall registry: failed to set registry value InstallLocation"));
            }
            EXPECT_EQ(KeyValues(key), before);
        }
    }
    (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, key);
}

// The listed files are not created on disk by the test that uses this, yet they are expected in
// the written record. Only entries carried over from an earlier record depend on what is still
// there.
InstallRecord NewRecord(const std::string& location) {
    InstallRecord record;
    record.Product = "Lumora";
    record.Version = "1.0.0";
    record.InstallLocation = location;
    record.Files = {{"Lumora.exe", 3, 0x12345678}, {"core/lumoraCore.exe", 4, 0x9abcdef0}};
    record.Folders = {"core"};
    return record;
}

TEST_F(Steps, TheRecordIsWrittenWholeAndUndoneByteForByte) {
    const std::string folder = Folder("Lumora");
    const fs::path native = Native("Lumora");
    const fs::path recordFile = native / ".lumora-install.json";
    InstallRecord earlier = NewRecord(folder);
    earlier.Files.push_back({"old/tool.exe", 5, 1});     // still there: kept
    earlier.Files.push_back({"gone.dll", 6, 2});         // no longer there: dropped
    // `old` and `core` exist when the step runs and `gone` does not. `core` is also in the new
    // record and must come out once, which gives `old`, `core`.
    earlier.Folders = {"old", "core", "gone"};
    const struct {
        const char* what;
        std::optional<std::string> before;  // the earlier record's bytes
    } cases[] = {
        {"no earlier record", std::nullopt},
        {"an earlier record", SerializeInstallRecord(earlier)},
        {"an earlier file that is no record", std::string("not a record\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(native);
        testing::WriteFile(native / "old" / "tool.exe", "tool!");
        fs::create_directories(native / "core");
        if (c.before) testing::WriteFile(recordFile, *c.before);
        // Taken after the earlier record is planted, so its bytes are part of the picture and the
        // rollback has to restore them exactly, or leave no record where there was none.
        const testing::Tree before = testing::TreeOf(native);

        WorkItemList list;
        ASSERT_TRUE(list.Run(WriteRecord(folder, NewRecord(folder), log_)));
        auto root = platform::Folder::OpenRoot(folder);
        ASSERT_TRUE(root);
        auto written = ReadInstallRecord(*root);
        ASSERT_TRUE(written) << written.error().Message();
        std::vector<std::string> files;
        for (const auto& f : written->Files) files.push_back(f.Path);
        // Only the serialized record begins with a brace. The unreadable file takes the other
        // branch: its content adds nothing to the new record, but the rollback must still put it
        // back.
        if (c.before && c.before->starts_with("{")) {
            EXPECT_THAT(files, ElementsAre("Lumora.exe", "core/lumoraCore.exe", "old/tool.exe"));
            EXPECT_THAT(written->Folders, ElementsAre("old", "core"));
        } else {
            EXPECT_THAT(files, ElementsAre("Lumora.exe", "core/lumoraCore.exe"));
            EXPECT_THAT(written->Folders, ElementsAre("core"));
        }
        list.Rollback();
        EXPECT_EQ(testing::TreeOf(native), before);
    }

    // A record that cannot be put in place fails the step and leaves no
    // staging file.
    fs::remove_all(native);
    // Writing a file below the record's name makes that name a folder with something in it, which
    // a file can't replace.
    testing::WriteFile(recordFile / "mine.txt", "mine");
    const testing::Tree before = testing::TreeOf(native);
    WorkItemList list;
    auto failed = list.Run(WriteRecord(folder, NewRecord(folder), log_));
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().Cause.Message(), ::testing::StartsWith("failed to write install record: "));
    EXPECT_EQ(testing::TreeOf(native), before);
}

TEST_F(Steps, LeftoversGoAndNothingElse) {
    const fs::path native = Native("Lumora");
    // Serves both as what is planted and as what must remain. `<folder>` is the content `TreeOf`
    // gives for a folder, so the loop below creates one instead of writing a file.
    const testing::Tree kept = {
        {".lumora-install.json", "record"}, {".lumora-other", "reserved, not a leftover"},
        {"Lumora.exe", "main"},             {"core", "<folder>"},
        {"core/lumoraCore.exe", "core"},    {"notes.txt", "the user's"},
        {".lumora-new.dir", "<folder>"},    {".lumora-new.dir/a", "a folder is never a leftover"},
    };
    for (const auto& [name, content] : kept) {
        if (content == "<folder>")
            fs::create_directories(native / name);
        else
            testing::WriteFile(native / name, content);
    }
    // These cover a prefix in another case, a leftover in a subfolder and the staging file of the
    // record itself.
    for (const char* leftover : {".lumora-new.Lumora.exe", ".LUMORA-OLD.Lumora.exe", "core/.lumora-new.lumoraCore.exe",
                                 ".lumora-new..lumora-install.json"})
        testing::WriteFile(native / leftover, "left");
    testing::ScopedLinks links;
    if (links.Supported()) {
        // The name has a leftover's prefix, so a cleanup that went through the link would delete
        // it. This part is left out where links can't be made.
        testing::WriteFile(Native("outside") / ".lumora-old.keep", "not ours");
        ASSERT_TRUE(links.Make(Native("outside"), native / "linked"));
    }

    WorkItemList list;
    ASSERT_TRUE(list.Run(RemoveLeftovers(Folder("Lumora"), log_)));
    testing::Tree after = testing::TreeOf(native);
    // The link and whatever is listed below it are not in `kept`, so they are dropped before the
    // comparison.
    std::erase_if(after, [](const auto& e) { return e.first.starts_with("linked"); });
    EXPECT_EQ(after, kept);
    if (links.Supported()) {
        EXPECT_EQ(testing::ReadFile(Native("outside") / ".lumora-old.keep"), "not ours");
    }
    EXPECT_THAT(Log(), HasSubstr("removed " + winpath::Join(Folder("Lumora"), "core\\.lumora-new.lumoraCore.exe")));
}

// The installer's own process is never a running copy of the product,
// whatever its file name: here the test program's own.
TEST_F(Steps, TheStopNeverTouchesThisProcess) {
    const auto self = platform::ProcessImageName(platform::CurrentProcessId());
    ASSERT_TRUE(self.has_value());
    EXPECT_FALSE(IsProcessRunning(*self));
    WorkItemList list;
    int waits = 0;
    EXPECT_TRUE(list.Run(StopProduct(*self, log_, [&](const InstallWait*) { ++waits; })));
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(Log().find(*self), std::string::npos) << "nothing was asked to close";
}

TEST_F(Steps, AFolderNameWithAZeroIsRefused) {
    WorkItemList list;
    // The length of 2 keeps the zero in the name. Code that reads names up to the first zero would
    // see just `Lumora` and check a different folder from the one given.
    auto refused = list.Run(RefuseLinks(Folder("Lumora") + std::string("\0x", 2)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Cause.Message(), "failed to check install folder: its name holds a zero character");
    EXPECT_EQ(refused.error().Kind, FailureKind::FolderUnusable);
}

}  // namespace
}  // namespace lumora
