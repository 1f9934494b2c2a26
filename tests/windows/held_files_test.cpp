// A product file held open by another program during an upgrade, as a virus
// scanner or an indexer holds one for a moment: the install waits for it
// (bounded), and past the bound fails, names the file and leaves the
// earlier install as it was. The upgrade is one in place (the folder holds
// a user's file), where each file is replaced: Wine, unlike Windows, lets a
// folder be renamed with a file open inside.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/winpath.h"
#include "installer/logger.h"
#include "installer/retry.h"
#include "platform/env.h"
#include "platform/file_holders.h"
#include "platform/file_holders_windows.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/install_fixture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/retry_limits.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeShell;
using testing::Progress;
using testing::Waits;

// The holder program, started on its own; ended with the object.
class Holder {
public:
    Holder(const fs::path& file, int milliseconds, const fs::path& ready) {
        fs::remove(ready);
        const std::string program = platform::EngineName(fs::path(LUMORA_TEST_FILE_HOLDER));
        const std::string line = "\"" + program + "\" \"" + platform::EngineName(file) + "\" " +
                                 std::to_string(milliseconds) + " \"" + platform::EngineName(ready) + "\"";
        auto pid = platform::StartDetached(program, line, platform::EngineName(ready.parent_path()));
        if (!pid) {
            ADD_FAILURE() << pid.error().Message();
            return;
        }
        if (auto opened = platform::Process::Open(*pid)) process_.emplace(std::move(*opened));
        for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(25ms);
        EXPECT_TRUE(fs::exists(ready)) << "the holder holds the file";
    }
    ~Holder() {
        if (process_) {
            (void)process_->Terminate(0);
            (void)process_->WaitForExit(10s);
        }
    }

private:
    std::optional<platform::Process> process_;
};

class HeldFiles : public testing::InstallFixture {};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(HeldFiles, AnUpgradeWaitsForAHeldFileAndPastTheBoundLeavesTheEarlierInstall) {
    const std::string folder = Folder("Apps\\Lumora");
    const fs::path native = platform::NativePath(folder);
    const std::string held = folder + "\\Lumora.exe";
    struct Case {
        const char* what;
        int holdMs;  // -1: never let go
        RetryLimits limits;
        bool installs;
    };
    const Case cases[] = {
        {"released after 0.5 s", 500, RetryLimits{}, true},
        {"released after 3 s", 3000, RetryLimits{}, true},
        {"never released (a shorter bound)", -1, RetryLimits{2s, 100ms, 1s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(native);
        fs::remove_all(platform::NativePath(getLogDir()));
        {
            FakeShell first(EmbeddedPayload());
            ASSERT_EQ(Progress(first.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump())).back(),
                      "100");
        }
        testing::WriteFile(native / "notes.txt", "the user's");
        testing::WriteFile(native / "Lumora.exe", "earlier main program");
        const testing::Tree before = testing::TreeOf(native.parent_path());

        const testing::ScopedRetryLimits limits(c.limits);
        FakeShell shell(EmbeddedPayload());
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> waited;
        {
            Holder holder(native / "Lumora.exe", c.holdMs, platform::NativePath(Folder("ready")));
            const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
            const std::vector<std::string> events = Progress(x);
            waited = Waits(x);
            if (c.installs) {
                EXPECT_EQ(events, (std::vector<std::string>{"10", "30", "40", "60", "70", "90", "100"}));
            } else {
                EXPECT_EQ(events, (std::vector<std::string>{"10", "30", "40", "60", "0:error"}));
                EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
                // The failure names the file, and the program holding it
                // when the system can tell (asked again while the holder
                // still runs).
                json failure;
                for (const json& m : x.received)
                    if (m.contains("event") && m["data"]["progress"] == 0) failure = m["data"]["failure"];
                EXPECT_EQ(failure["kind"], "filesInUse") << failure.dump();
                EXPECT_EQ(failure["file"], held) << failure.dump();
                const std::string program = platform::ProgramsHolding(held);
                if (program.empty())
                    EXPECT_FALSE(failure.contains("program")) << failure.dump();
                else
                    EXPECT_EQ(failure["program"], program) << failure.dump();
            }
        }

        // One line for the wait; the shortest hold may be over before the
        // file's turn comes.
        const std::string log = Log();
        const size_t waits = Count(log, "waiting for " + held + " (held by another program)");
        if (c.holdMs >= 0 && c.holdMs < 1000) {
            EXPECT_LE(waits, 1u) << log;
        } else {
            EXPECT_EQ(waits, 1u) << log;
        }
        // The page is told of the wait as it begins, with the file (and the
        // program, where the system can say), and as it ends, the bar at the
        // value it had.
        if (waits == 1) {
            ASSERT_EQ(waited.size(), 2u);
            EXPECT_TRUE(waited[0].starts_with("40 filesInUse " + held)) << waited[0];
            EXPECT_EQ(waited[1], "40 over");
        } else {
            EXPECT_TRUE(waited.empty());
        }
        EXPECT_EQ(testing::ReadFile(native / "notes.txt"), "the user's");
        if (c.installs) {
            EXPECT_EQ(testing::ReadFile(native / "Lumora.exe"),
                      testing::ReadFile(fs::path(LUMORA_TEST_PRODUCT_DIR) / "Lumora.exe"));
        } else {
            EXPECT_EQ(testing::TreeOf(native.parent_path()), before);
            EXPECT_NE(log.find("[ERROR] failed to extract payload: failed to extract Lumora.exe: "), std::string::npos)
                << log;
            EXPECT_NE(log.find(held), std::string::npos) << log;
        }
    }
}

// The Restart Manager's list read through its seam (Wine's lists nothing):
// asked for its size, then read; when programs open the file in between,
// the read answers "more data" with the new size and is asked again.
TEST(ProgramsHolding, ReadsTheWholeListWhenItGrowsWhileBeingRead) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::wstring>> lists;  // the holders at each question
        std::string shown;
    };
    const std::vector<std::wstring> one = {L"Scanner"};
    const std::vector<std::wstring> three = {L"Scanner", L"Indexer", L"Scanner"};
    const std::vector<std::wstring> four = {L"Scanner", L"Indexer", L"Scanner", L"Backup"};
    const Case cases[] = {
        {"nobody", {{}}, ""},
        {"one program", {one, one}, "Scanner"},
        {"grew once between the size and the read", {one, three, three}, "Scanner, Indexer"},
        {"grew twice", {one, three, four, four}, "Scanner, Indexer, Backup"},
        {"a name inside another's", {{L"Lumora Core", L"Lumora"}, {L"Lumora Core", L"Lumora"}}, "Lumora Core, Lumora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t asked = 0;
        const std::string shown = platform::ReadHolderNames(
            [&](UINT* needed, UINT* count, RM_PROCESS_INFO* info, DWORD* reasons) -> DWORD {
                const auto& now = c.lists[std::min(asked++, c.lists.size() - 1)];
                *needed = static_cast<UINT>(now.size());
                *reasons = 0;
                if (*count < now.size()) {
                    *count = 0;
                    return now.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
                }
                for (size_t i = 0; i < now.size(); ++i) {
                    info[i] = RM_PROCESS_INFO{};
                    wcsncpy(info[i].strAppName, now[i].c_str(), CCH_RM_MAX_APP_NAME);
                }
                *count = static_cast<UINT>(now.size());
                return ERROR_SUCCESS;
            });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(asked, c.lists.size()) << "one question for each state of the list";
    }

    // A list that cannot be read, or keeps growing, names nobody.
    EXPECT_EQ(platform::ReadHolderNames([](UINT*, UINT*, RM_PROCESS_INFO*, DWORD*) -> DWORD { return ERROR_ACCESS_DENIED; }),
              "");
    UINT size = 0;
    EXPECT_EQ(platform::ReadHolderNames([&](UINT* needed, UINT*, RM_PROCESS_INFO*, DWORD*) -> DWORD {
                  *needed = ++size;
                  return ERROR_MORE_DATA;
              }),
              "");
}

}  // namespace
}  // namespace lumora
