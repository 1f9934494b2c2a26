// Finding and stopping the product's running copies, with real processes
// of the product's own main program and of a stand-in that answers being
// asked to close as told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "installer/running.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/product_process.h"
#include "tests/support/stop_limits.h"
#include "tests/support/testing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using lumora::platform::ProcessId;
using namespace std::chrono_literals;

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

TEST_F(RunningTest, StopEndsEveryCopyWhereverStartedAndWaitsForThem) {
    const ProcessId first = Start(root_ / "Program Files" / "Lumora", name_);
    const ProcessId second = Start(root_ / "Users" / "user" / "Other Copy", name_);
    // Its file name differs in case only: the same program by name.
    const ProcessId third = Start(root_ / "Elsewhere", Upper(name_));
    const ProcessId bystander = Start(root_ / "Program Files" / "Lumora", "Bystander.exe");
    for (ProcessId pid : {first, second, third, bystander}) ASSERT_NE(pid, 0u);
    ASSERT_TRUE(lumora::IsProcessRunning(name_));

    std::vector<std::string> notes;
    auto stopped = lumora::StopProgram(name_, [&](const std::string& line) { notes.push_back(line); });
    ASSERT_TRUE(stopped.has_value()) << stopped.error().Message();

    // Gone by the time the stop returns, not merely told to go.
    for (ProcessId pid : {first, second, third}) EXPECT_FALSE(Running(pid)) << pid;
    EXPECT_FALSE(lumora::IsProcessRunning(name_));
    EXPECT_TRUE(Running(bystander));
    // The log names each process found and how it ended.
    for (ProcessId pid : {first, second, third}) {
        const std::string id = "(PID: " + std::to_string(pid) + ")";
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
            return n.starts_with("found ") && n.find(id) != std::string::npos;
        })) << id;
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
            return (n.starts_with("terminated ") || n.ends_with("closed when asked")) && n.find(id) != std::string::npos;
        })) << id;
    }
    // The ended program's files are free for the install to replace.
    std::error_code ec;
    fs::remove_all(root_ / "Users" / "user" / "Other Copy", ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(RunningTest, NothingToStop) {
    const std::string absent = "Absent-" + name_;
    EXPECT_FALSE(lumora::IsProcessRunning(absent));
    int waits = 0;
    EXPECT_TRUE(lumora::StopProgram(absent, {}, [&](const lumora::InstallWait*) { ++waits; }));
    EXPECT_EQ(waits, 0) << "nothing was waited for";
}

// The stand-in product, asked to close in each of the ways it can answer.
class AskingTest : public RunningTest {
protected:
    lumora::testing::ScopedStopLimits limits_{lumora::StopLimits{kCloseWait, kAnswerWait, 5000ms}};
    fs::path marker_ = sandbox_.Root() / "marker.txt";
    fs::path folder_ = root_ / "Program Files" / "Lumora";

#ifdef _WIN32
    // Under Wine a process ends about 2.5 s after its window has closed.
    static constexpr std::chrono::milliseconds kCloseWait{8000};
#else
    static constexpr std::chrono::milliseconds kCloseWait{1500};
#endif
    static constexpr std::chrono::milliseconds kAnswerWait{1000};
};

TEST_F(AskingTest, EachAnswerEndsAsItShould) {
    struct Case {
        const char* how;
        bool stops;          // the stop succeeds
        int status;          // the stand-in's own exit status; -1: still running
        const char* marker;  // what it wrote
        const char* note;    // how the log says it ended
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
#ifdef _WIN32
        // Asked as at the end of a session for closing a program: it saves
        // and ends by itself.
        {"saves", true, 0, "started query:closeapp end:true saved", "closed when asked", kCloseWait},
        // Its user cancelled: left running, the stop fails.
        {"declines", false, -1, "started query:closeapp end:false", "declined and stays open", kAnswerWait * 2},
        // Neither can be asked: ended within the bound.
        {"hangs", true, 1, "started", "terminated", kAnswerWait + 5000ms},
        {"windowless", true, 1, "started", "terminated", 5000ms},
#else
        {"saves", true, 0, "started saved", "closed when asked", kCloseWait},
        // Still there after SIGTERM and the wait: killed.
        {"hangs", true, 128 + SIGKILL, "started", "terminated", kCloseWait + 5000ms},
        {"windowless", true, 128 + SIGTERM, "started", "closed when asked", kCloseWait},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        lumora::testing::StandIn standIn(folder_ / c.how, name_, c.how, marker_);
        ASSERT_NE(standIn.Id(), 0u);
        ASSERT_EQ(standIn.Marker(), "started");
        const std::string id = name_ + " (PID: " + std::to_string(standIn.Id()) + ")";

        std::vector<std::string> notes;
        std::vector<std::string> waits;
        const auto began = std::chrono::steady_clock::now();
        auto stopped = lumora::StopProgram(
            name_, [&](const std::string& line) { notes.push_back(line); },
            [&](const lumora::InstallWait* wait) {
                waits.push_back(wait ? std::string(lumora::WaitName(wait->Kind)) + " " + wait->Program : "over");
            });
        const auto took = std::chrono::steady_clock::now() - began;

        EXPECT_EQ(stopped.has_value(), c.stops) << (stopped ? "" : stopped.error().Message());
        if (!stopped) {
            EXPECT_EQ(stopped.error().Message(), id + " stays open: it declined to close");
        }
        EXPECT_EQ(waits, (std::vector<std::string>{"closingProduct " + name_, "over"}));
        EXPECT_LE(took, c.within + 1000ms);
        if (c.status < 0) {
            EXPECT_TRUE(standIn.Running());
        } else {
            EXPECT_EQ(standIn.ExitStatus(5000ms), c.status);
        }
        EXPECT_EQ(standIn.Marker(), c.marker);
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
            return n.find(id) != std::string::npos && n.find(c.note) != std::string::npos;
        })) << ::testing::PrintToString(notes);
    }
}

#ifdef _WIN32
// While one copy declines, nothing is ended: the install cannot go on
// anyway, and the user closes that copy and tries again.
TEST_F(AskingTest, ADeclineSparesTheCopiesThatCannotBeAsked) {
    lumora::testing::StandIn declining(folder_, name_, "declines", marker_);
    lumora::testing::StandIn windowless(root_ / "Elsewhere", name_, "windowless", sandbox_.Root() / "other.txt");
    ASSERT_NE(declining.Id(), 0u);
    ASSERT_NE(windowless.Id(), 0u);
    EXPECT_FALSE(lumora::StopProgram(name_));
    EXPECT_TRUE(declining.Running());
    EXPECT_TRUE(windowless.Running());
}
#endif

}  // namespace
