// How the install and the uninstall cope with what goes wrong around them:
// an empty payload, files another program holds for a while, the outcome an
// uninstall reports when part of its work waits for its own end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "installer/install_record.h"
#include "installer/logger.h"
#include "installer/retry.h"
#include "installer/uninstall.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/install_fixture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/retry_limits.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"
#include "tests/support/zipwriter.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeShell;
using testing::Progress;
using testing::kUninstallKey;

class HealInstall : public testing::InstallFixture {
protected:
    void SetUp() override { (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey); }
    void TearDown() override { (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey); }
};

// A payload without entries installs as any other: the folder is made (with
// its missing parents), the record names it, the key is written; the
// uninstaller could remove it again.
TEST_F(HealInstall, AnEmptyPayloadInstallsTheFolderAndItsRecord) {
    const testing::ZipImage empty = testing::MakeZip({});
    const std::string folder = Folder("Apps\\Empty\\Lumora");
    FakeShell shell(empty.Span());
    const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
    EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "70", "90", "100"}));
    const fs::path native = platform::NativePath(folder);
    auto record = ParseInstallRecord(testing::ReadFile(native / ".lumora-install.json"));
    ASSERT_TRUE(record) << record.error().Message();
    EXPECT_TRUE(record->Files.empty());
    EXPECT_EQ(record->Folders, std::vector<std::string>{"."});
    EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), folder);
    EXPECT_NE(Log().find("[INFO] installed to " + folder + "\n"), std::string::npos) << Log();

    auto found = FindInstall("Lumora", folder);
    ASSERT_TRUE(found) << found.error().Message();
}

// "installed to" is written only once the install stands: not when a step
// after the unpacking fails and everything is undone.
TEST_F(HealInstall, AFailedInstallNeverSaysInstalledTo) {
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    struct Case {
        const char* what;
        bool emptyPayload;
    };
    for (const Case c : {Case{"the product", false}, Case{"an empty payload", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(native.parent_path());
        // A folder where the record goes: the record step fails.
        testing::WriteFile(native / ".lumora-install.json" / "mine.txt", "mine");
        const testing::Tree before = testing::TreeOf(native.parent_path());
        const testing::ZipImage empty = testing::MakeZip({});
        FakeShell shell(c.emptyPayload ? empty.Span() : EmbeddedPayload());
        const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
        EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
        EXPECT_EQ(testing::TreeOf(native.parent_path()), before);
        EXPECT_NE(Log().find("[ERROR] failed to write install record: "), std::string::npos) << Log();
        EXPECT_EQ(Log().find("installed to"), std::string::npos) << Log();
        fs::remove_all(native.parent_path());
    }
}

// Installing into another folder than the one the key names: once the new
// install stands, the earlier one goes as the uninstaller would remove it
// (a user's file and its folder stay), and only one install is left, the
// one the key names. A folder without a valid record of the product is left
// alone.
TEST_F(HealInstall, AnInstallIntoAnotherFolderReplacesTheEarlierOne) {
    const std::string first = Folder("Apps\\First");
    const std::string second = Folder("Apps\\Second");
    const fs::path firstNative = platform::NativePath(first);
    struct Case {
        const char* what;
        const char* usersFile;   // in the first folder, or null
        bool spoilRecord;        // the first folder's record no longer valid
    };
    const Case cases[] = {
        {"only the product", nullptr, false},
        {"with a user's file", "core/notes.txt", false},
        {"with no valid record", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(platform::NativePath(Folder("Apps")));
        fs::remove_all(platform::NativePath(getLogDir()));
        {
            FakeShell shell(EmbeddedPayload());
            ASSERT_EQ(Progress(shell.Call("StartInstall", json::array({{{"InstallPath", first}}}).dump())).back(), "100");
        }
        if (c.usersFile) testing::WriteFile(firstNative / c.usersFile, "mine");
        if (c.spoilRecord) testing::WriteFile(firstNative / ".lumora-install.json", "{}");
        const testing::Tree firstBefore = testing::TreeOf(firstNative);

        FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", second}}}).dump());
        EXPECT_EQ(Progress(x), (std::vector<std::string>{"10", "30", "40", "60", "70", "90", "100"}));
        EXPECT_EQ(testing::RegString(kUninstallKey, "InstallLocation"), second);
        EXPECT_TRUE(fs::exists(platform::NativePath(second) / "Lumora.exe"));
        if (c.spoilRecord) {
            EXPECT_EQ(testing::TreeOf(firstNative), firstBefore);
            EXPECT_NE(Log().find("[INFO] left " + first + " alone: "), std::string::npos) << Log();
        } else if (c.usersFile) {
            EXPECT_EQ(testing::TreeOf(firstNative), (testing::Tree{{"core", "<folder>"}, {c.usersFile, "mine"}}));
            EXPECT_NE(Log().find("[INFO] removed the earlier install in " + first + "\n"), std::string::npos) << Log();
        } else {
            EXPECT_FALSE(fs::exists(firstNative));
            EXPECT_NE(Log().find("[INFO] removed the earlier install in " + first + "\n"), std::string::npos) << Log();
        }
        // The new install is whole, and the one the uninstaller finds.
        auto found = FindInstall("Lumora", second);
        ASSERT_TRUE(found) << found.error().Message();
        EXPECT_EQ(found->Record.Files.size(), 4u);
    }
}

// The wait for a held file: retried while the failure may pass, with one
// notice, for no longer than the bound; other failures stand at once. The
// watch of the process hears when each wait begins and ends.
TEST(RetryWhileHeld, WaitsOnlyForWhatMayPassAndOnlySoLong) {
    testing::ScopedRetryLimits limits({300ms, 10ms, 100ms});
    struct Case {
        const char* what;
        ErrorCondition condition;
        int failures;  // before the attempt succeeds; -1 never
        bool succeeds;
        int attempts;  // expected; 0: several, as the bound allows
        int notices;
    };
    const Case cases[] = {
        {"free at once", ErrorCondition::InUse, 0, true, 1, 0},
        {"held a moment", ErrorCondition::InUse, 3, true, 4, 1},
        {"access denied for a moment (delete pending)", ErrorCondition::AccessDenied, 2, true, 3, 1},
        {"held for good", ErrorCondition::InUse, -1, false, 0, 1},
        {"another failure", ErrorCondition::DiskFull, -1, false, 1, 0},
        {"a failure of no known kind", ErrorCondition::None, -1, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int attempts = 0;
        int notices = 0;
        std::string noticed;
        // The process's watch hears each wait begin and end.
        std::vector<std::string> heard;
        const WaitWatch watch([&](const Error* held) { heard.push_back(held ? held->Subject() : "over"); });
        const auto start = std::chrono::steady_clock::now();
        auto result = RetryWhileHeld(
            [&]() -> Result<void> {
                ++attempts;
                if (c.failures >= 0 && attempts > c.failures) return {};
                return Fail("failed to rename file C:\\x.exe: busy", c.condition, "C:\\x.exe");
            },
            [&](const Error& held) {
                ++notices;
                noticed = WaitingText(held);
            });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (c.attempts > 0) {
            EXPECT_EQ(attempts, c.attempts);
        }
        EXPECT_EQ(notices, c.notices);
        const std::vector<std::string> wait{"C:\\x.exe", "over"};
        EXPECT_EQ(heard, c.notices ? wait : std::vector<std::string>());
        if (!c.succeeds && c.attempts == 0) {
            // 10 + 20 + 40 + 80 + 100 + 50: pauses grow, the longest is
            // capped, and all of them together stay within the bound.
            EXPECT_EQ(attempts, 7);
            EXPECT_GE(took, 300ms);
            EXPECT_LT(took, 3s);
            EXPECT_EQ(result.error().Condition(), ErrorCondition::InUse);
            EXPECT_EQ(result.error().Subject(), "C:\\x.exe");
        }
        if (c.notices > 0) {
            EXPECT_EQ(noticed, "waiting for C:\\x.exe (held by another program): failed to rename file C:\\x.exe: busy");
        }
    }
}

// Deletion at the next restart as a program asks for it, on record.
class RecordingHooks : public UninstallHooks {
public:
    std::optional<EntryName> TakeOver(std::string_view) override { return std::nullopt; }
    Result<void> DeleteAtRestart(std::string_view name) override {
        asked.emplace_back(name);
        if (heldFor != 0) {
            if (heldFor > 0) --heldFor;
            return Fail("failed to schedule " + std::string(name) + " for deletion at restart: in use",
                        ErrorCondition::InUse, std::string(name));
        }
        if (!canSchedule) return Fail("failed to schedule " + std::string(name));
        return {};
    }
    bool canSchedule = true;
    int heldFor = 0;  // asks refused as held before the others are answered; -1: all
    std::vector<std::string> asked;
};

// The original uninstaller ends with the outcome it is sent before its own
// file can go: what is deferred inside the install folder is scheduled
// first, so that the outcome never says done while product files remain.
TEST(UninstallOutcome, CountsWhatWaitsForTheUninstallersEnd) {
    testing::ScopedSandbox sandbox;
    const std::string folder = winpath::Join(sandbox.EngineRoot(), "Apps\\Lumora");
    const std::string privateFolder = winpath::Join(sandbox.EngineRoot(), "Temp\\copy");
    testing::WriteFile(platform::NativePath(folder) / "lumora-uninstaller.exe", "held");
    testing::WriteFile(platform::NativePath(privateFolder) / "original-lumora-uninstaller.exe", "moved");
    struct Case {
        const char* what;
        std::vector<EntryName> deferred;
        bool canSchedule;
        UninstallOutcome outcome;
        std::vector<std::string> scheduled;
    };
    const std::string file = folder + "\\lumora-uninstaller.exe";
    const Case cases[] = {
        {"moved out of the install folder", {{privateFolder, "original-lumora-uninstaller.exe"}}, true,
         UninstallOutcome::Done, {}},
        {"left in the install folder", {{folder, "lumora-uninstaller.exe"}, {folder, "."}}, true,
         UninstallOutcome::RestartNeeded, {file, folder}},
        {"left, and the restart refuses it", {{folder, "lumora-uninstaller.exe"}, {folder, "."}}, false,
         UninstallOutcome::FilesRemain, {file, folder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UninstallReport report;
        report.Deferred = c.deferred;
        RecordingHooks hooks;
        hooks.canSchedule = c.canSchedule;
        ScheduleDeferredInFolder(report, folder, hooks);
        EXPECT_EQ(report.Outcome, c.outcome);
        EXPECT_EQ(hooks.asked, c.scheduled);
        const UninstallOutcome told = report.Outcome;
        // Once the original has ended: nothing is scheduled twice, and the
        // outcome told stays true.
        FinishDeferred(report, hooks);
        EXPECT_EQ(hooks.asked, c.scheduled);
        EXPECT_EQ(report.Outcome, told);
    }
}

// Scheduling a deletion at the next restart is an operation on a held file
// like any other: a refusal that may pass is waited out before it counts.
// One that stands leaves the entry named with the step and the system's
// error, for the log of an uninstall that ends unfinished.
TEST(UninstallOutcome, ARefusedRestartScheduleIsWaitedOutAndNamedWhenItStands) {
    testing::ScopedRetryLimits limits({200ms, 10ms, 50ms});
    const std::string folder = "C:\\Apps\\Lumora";
    const std::string file = folder + "\\lumora-uninstaller.exe";
    struct Case {
        const char* what;
        int heldFor;
        bool canSchedule;
        UninstallOutcome outcome;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"held for two tries", 2, true, UninstallOutcome::RestartNeeded, {}},
        {"held for good", -1, true, UninstallOutcome::FilesRemain,
         {"failed to remove " + file + ": failed to schedule " + file + " for deletion at restart: in use"}},
        {"refused for another reason", 0, false, UninstallOutcome::FilesRemain,
         {"failed to remove " + file + ": failed to schedule " + file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UninstallReport report;
        report.Deferred = {{folder, "lumora-uninstaller.exe"}};
        RecordingHooks hooks;
        hooks.heldFor = c.heldFor;
        hooks.canSchedule = c.canSchedule;
        ScheduleDeferredInFolder(report, folder, hooks);
        EXPECT_EQ(report.Outcome, c.outcome);
        EXPECT_EQ(report.Failures, c.failures);
        if (c.heldFor > 0) {
            EXPECT_EQ(hooks.asked.size(), static_cast<size_t>(c.heldFor + 1));
            EXPECT_EQ(report.AtRestart, std::vector<std::string>{file});
            EXPECT_NE(std::find(report.Notes.begin(), report.Notes.end(),
                                "waiting for " + file + " (held by another program): failed to schedule " + file +
                                    " for deletion at restart: in use"),
                      report.Notes.end());
        } else if (!c.canSchedule) {
            EXPECT_EQ(hooks.asked.size(), 1u) << "a refusal that does not pass is not retried";
        }
    }
}

}  // namespace
}  // namespace lumora
