// The install log: line form, levels, the dated file, threads, and the
// retention step over files with chosen modification times and sizes.
#include "installer/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_times.h"
#include "tests/support/scoped_cwd.h"
#include "tests/support/testing.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LocalTimePoint;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedSandbox;
using testing::ScopedWorkingDir;
using testing::SetModified;

constexpr int64_t MiB = 1024 * 1024;

// An output collecting the lines in `text`.
LogOutput Into(std::string& text) {
    return [&text](std::string_view line) { text += line; };
}
constexpr int64_t kBudget = 50 * MiB;

// A user whose local application-data folder has a Chinese name.
class LogFolder : public ::testing::Test {
protected:
    std::string LocalAppData() const { return winpath::Join(sandbox_.EngineRoot(), "Users\\张伟\\AppData\\Local"); }
    std::string LogDir() const { return winpath::Join(LocalAppData(), "Lumora\\logs"); }
    fs::path Native(std::string_view engineName) const { return platform::NativePath(engineName); }

    // Declaration order matters here: env_ is initialised through LocalAppData(), which reads
    // sandbox_, so sandbox_ must be declared, and thereby constructed, first. Tests then find the
    // variable already pointing into their own sandbox.
    ScopedSandbox sandbox_;
    ScopedEnv env_{"LOCALAPPDATA", LocalAppData().c_str()};
    // Loggers are never handed this clock, yet their line times and file names follow it. Time
    // stands still until a test calls Advance or Set, which is why whole lines can be compared,
    // seconds included.
    FakeClock clock_{LocalTimePoint(2026, 1, 27, 11, 22, 12)};
};

TEST_F(LogFolder, LinesCarryLocalTimeLevelAndMessageInStreamAndFile) {
    auto log = NewLogger("installer", LogLevel::Info);
    std::string out;
    log->SetOutput(Into(out));

    log->Info("installed to %s", "D:\\Apps\\Lumora");
    clock_.Advance(3s);
    log->Error("failed to extract payload: %v", Error("disk full"));
    log->log(LogLevel::Error, "two\nlines, 100% as given");

    const std::string expected =
        "2026-01-27 11:22:12 [INFO] installed to D:\\Apps\\Lumora\n"
        "2026-01-27 11:22:15 [ERROR] failed to extract payload: disk full\n"
        "2026-01-27 11:22:15 [ERROR] two\\nlines, 100% as given\n";  // one line, whatever the message holds
    EXPECT_EQ(out, expected);
    EXPECT_EQ(log->GetLogFile(), winpath::Join(LogDir(), "2026-01-27-installer.log"));
    EXPECT_EQ(ReadFile(Native(log->GetLogFile())), expected);
}

TEST_F(LogFolder, MinimumLevelAndLevelNames) {
    struct Case {
        LogLevel minimum;
        int level;
        std::optional<std::string> line;  // nothing: written nowhere
    };
    const Case cases[] = {
        {LogLevel::Info, 0, std::nullopt},
        {LogLevel::Info, 1, "[INFO] m"},
        {LogLevel::Info, 2, "[ERROR] m"},
        {LogLevel::Info, 7, "[] m"},
        {LogLevel::Info, -1, std::nullopt},
        {LogLevel::Debug, 0, "[DEBUG] m"},
        {LogLevel::Error, 1, std::nullopt},
        {LogLevel::Error, 2, "[ERROR] m"},
    };
    fs::create_directories(Native(LogDir()));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum " << static_cast<int>(c.minimum) << ", level " << c.level);
        const std::string file = winpath::Join(LogDir(), "levels.log");
        fs::remove(Native(file));
        Logger log(file, c.minimum);
        std::string out;
        log.SetOutput(Into(out));
        log.log(static_cast<LogLevel>(c.level), "m");
        if (c.line) {
            const std::string line = "2026-01-27 11:22:12 " + *c.line + "\n";
            EXPECT_EQ(out, line);
            EXPECT_EQ(ReadFile(Native(file)), line);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_FALSE(fs::exists(Native(file)));
        }
    }

    // The typed writers go through the same gate.
    Logger log(winpath::Join(LogDir(), "typed.log"), LogLevel::Info);
    std::string out;
    log.SetOutput(Into(out));
    log.Debug("d %d", 1);
    log.Info("i %d", 2);
    log.Error("e %d", 3);
    EXPECT_EQ(out, "2026-01-27 11:22:12 [INFO] i 2\n2026-01-27 11:22:12 [ERROR] e 3\n");
}

// Two loggers, one after the other, play two runs on the same day. The inner scope destroys the
// first before the second is made, so the second can find the earlier text only in the file.
TEST_F(LogFolder, FolderMadeAtCreationFileAtFirstEntryAppendedAllDay) {
    const std::string file = winpath::Join(LogDir(), "2026-01-27-installer.log");
    {
        auto log = NewLogger("installer", LogLevel::Info);
        // A null stream turns the stream output off; entries still go to the file.
        log->SetOutput(nullptr);
        EXPECT_TRUE(fs::is_directory(Native(LogDir())));
        EXPECT_FALSE(fs::exists(Native(file)));
        log->Info("first run");
        EXPECT_EQ(ReadFile(Native(file)), "2026-01-27 11:22:12 [INFO] first run\n");
    }
    // Two hours later is 13:22:12 on the same date, so the second logger arrives at the same file
    // name and has to append rather than truncate.
    clock_.Advance(2h);
    auto log = NewLogger("installer", LogLevel::Info);
    log->SetOutput(nullptr);
    log->Info("second run");
    EXPECT_EQ(ReadFile(Native(file)),
              "2026-01-27 11:22:12 [INFO] first run\n2026-01-27 13:22:12 [INFO] second run\n");
}

TEST_F(LogFolder, KeepsTheFileOfItsCreationDayPastMidnight) {
    // One second before midnight: the logger is created on the 27th, and the two-second step below
    // puts its entry at 00:00:01 on the 28th. The file name comes from the creation time, the
    // line's time from the moment of writing.
    clock_.Set(LocalTimePoint(2026, 1, 27, 23, 59, 59));
    auto log = NewLogger("installer", LogLevel::Info);
    log->SetOutput(nullptr);
    clock_.Advance(2s);
    log->Info("after midnight");
    EXPECT_EQ(ReadFile(Native(winpath::Join(LogDir(), "2026-01-27-installer.log"))),
              "2026-01-28 00:00:01 [INFO] after midnight\n");
    EXPECT_FALSE(fs::exists(Native(winpath::Join(LogDir(), "2026-01-28-installer.log"))));
}

TEST_F(LogFolder, AnEntryThatCannotReachTheFileStillReachesTheStream) {
    auto log = NewLogger("installer", LogLevel::Info);
    fs::create_directories(Native(log->GetLogFile()));  // a folder where the file should be
    std::string out;
    log->SetOutput(Into(out));
    log->Error("kept on the stream");
    EXPECT_EQ(out, "2026-01-27 11:22:12 [ERROR] kept on the stream\n");
    EXPECT_TRUE(fs::is_directory(Native(log->GetLogFile())));

    // An output that fails by throwing is passed over.
    fs::remove(Native(log->GetLogFile()));
    log->SetOutput([](std::string_view) { throw std::runtime_error("output refused"); });
    log->Error("kept in the file");
    EXPECT_EQ(ReadFile(Native(log->GetLogFile())), "2026-01-27 11:22:12 [ERROR] kept in the file\n");
}

// Splits text into lines, each without its line feed; text must end in one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // getline also returns a last piece that has no line feed, so without this check an entry cut
    // off at the end of the file could pass for a whole line.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return lines;
}

// Each thread writes its own numbered entries, some long enough to need
// more than one buffer's worth of output.
std::string Message(int thread, int i) {
    // Every fifth entry carries 70,000 letters, the others 10, and the letter depends on the
    // thread: thread 1 writes b's. Text of another thread inside a line therefore shows up when
    // the line is compared with this function's result. The message holds no line feed, so one
    // entry is one line.
    return "thread " + std::to_string(thread) + " entry " + std::to_string(i) + " " +
           std::string(i % 5 == 0 ? 70000 : 10, static_cast<char>('a' + thread));
}

TEST_F(LogFolder, ThreadsNeverInterleaveAndStreamAndFileAgree) {
    constexpr int kThreads = 4;
    constexpr int kEntries = 100;
    auto log = NewLogger("installer", LogLevel::Info);
    std::string out;
    log->SetOutput(Into(out));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEntries; ++i) log->Info("%s", Message(t, i));
        });
    for (auto& thread : threads) thread.join();

    const std::string file = ReadFile(Native(log->GetLogFile()));
    EXPECT_EQ(file, out) << "same lines in the same order";
    std::vector<std::set<int>> seen(kThreads);
    for (const std::string& line : Lines(file)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "2026-01-27 11:22:12 [INFO] thread %d entry %d", &t, &i), 2) << line.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kEntries);
        EXPECT_EQ(line, "2026-01-27 11:22:12 [INFO] " + Message(t, i));
        seen[t].insert(i);
    }
    for (const auto& entries : seen) EXPECT_EQ(entries.size(), static_cast<size_t>(kEntries));
}

TEST_F(LogFolder, TwoLoggersOnOneFileAppendWholeLines) {
    // Wine places an append at the end of file as it was before the write
    // rather than atomically (Windows does): concurrent appends of
    // different lengths overwrite each other there.
    if (testing::UnderWine()) GTEST_SKIP() << "Wine's appends are not atomic";
    constexpr int kEntries = 100;
    // Two separate logger objects, each used by its own thread, where the test above shares one
    // object among its threads.
    auto first = NewLogger("installer", LogLevel::Info);
    auto second = NewLogger("installer", LogLevel::Info);
    // The rest means nothing unless both write to the same file, which they do because the clock
    // gives both the same date.
    ASSERT_EQ(first->GetLogFile(), second->GetLogFile());
    first->SetOutput(nullptr);
    second->SetOutput(nullptr);
    std::thread a([&] {
        for (int i = 0; i < kEntries; ++i) first->Info("%s", Message(0, i));
    });
    std::thread b([&] {
        for (int i = 0; i < kEntries; ++i) second->Info("%s", Message(1, i));
    });
    a.join();
    b.join();

    const auto lines = Lines(ReadFile(Native(first->GetLogFile())));
    // Exactly 200 lines: an append that overwrote another would lower the count or leave a line
    // that fails the comparison below.
    ASSERT_EQ(lines.size(), 2u * kEntries) << "no line lost";
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "2026-01-27 11:22:12 [INFO] thread %d entry %d", &t, &i), 2) << line.substr(0, 80);
        EXPECT_EQ(line, "2026-01-27 11:22:12 [INFO] " + Message(t, i));
    }
}

TEST(LogDir, FollowsLocalAppData) {
    struct Case {
        const char* localAppData;
        const char* logDir;
    };
    // The folder is cleaned as well as joined: forward slashes turn into backslashes, a "." part
    // and a trailing separator go, and the leading double backslash of a network share stays. An
    // empty variable gives a relative path.
    const Case cases[] = {
        {"C:\\Users\\张伟\\AppData\\Local", "C:\\Users\\张伟\\AppData\\Local\\Lumora\\logs"},
        {"D:/Profiles/x/./Local\\", "D:\\Profiles\\x\\Local\\Lumora\\logs"},
        {"\\\\server\\share\\Local", "\\\\server\\share\\Local\\Lumora\\logs"},
        {"", "Lumora\\logs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localAppData);
        // The variable changes with every case, so the test also requires getLogDir to read it at
        // each call and not to keep an earlier answer.
        ScopedEnv env("LOCALAPPDATA", c.localAppData);
        EXPECT_EQ(getLogDir(), c.logDir);
    }
}

TEST(LogDir, WithoutLocalAppDataLogsGoUnderTheWorkingFolder) {
    ScopedSandbox sandbox;
    // The relative log path is resolved against this folder, which keeps the files of this test
    // inside the sandbox.
    ScopedWorkingDir cwd(sandbox.Root());
    FakeClock clock(LocalTimePoint(2026, 1, 27, 8, 0, 0));
    // Empty, and unset where the platform leaves it unset (the host stands
    // in for Windows with a default).
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        ScopedEnv env("LOCALAPPDATA", value);
        if (!value && platform::GetEnv("LOCALAPPDATA")) continue;
        SCOPED_TRACE(value ? "empty" : "unset");
        // Clears what the previous pass left, so that NewLogger has to make the folder again and
        // the file holds one entry.
        fs::remove_all(sandbox.Root() / "Lumora");
        EXPECT_EQ(getLogDir(), "Lumora\\logs");
        auto log = NewLogger("installer", LogLevel::Info);
        log->SetOutput(nullptr);
        EXPECT_EQ(log->GetLogFile(), "Lumora\\logs\\2026-01-27-installer.log");
        log->Info("relative");
        EXPECT_EQ(ReadFile(sandbox.Root() / "Lumora" / "logs" / "2026-01-27-installer.log"),
                  "2026-01-27 08:00:00 [INFO] relative\n");
    }
}

// Retention over real folder entries with chosen sizes (sparse files) and
// modification times.

const clock::TimePoint kNow = clock::TimePoint(std::chrono::sys_days(2026y / 1 / 27) + 12h);

// FullFolder differs from EmptyFolder by a keep.txt inside, through which a test can tell that the
// contents survived as well as the folder.
enum class Kind { File, EmptyFolder, FullFolder };

struct Entry {
    std::string name;
    std::chrono::nanoseconds age;  // before kNow; negative for the future
    int64_t size = 0;          // files only
    Kind kind = Kind::File;
};

// Going through char8_t marks the bytes as UTF-8. Built from a plain std::string, a path on
// Windows would be read in the active code page, and a name such as 日志.log could come out wrong.
fs::path U8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The reverse of U8Path. In C++20 u8string() returns char8_t text, which does not convert to
// std::string, so the bytes are copied over.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void MakeEntries(const fs::path& folder, const std::vector<Entry>& entries) {
    fs::create_directories(folder);
    for (const Entry& e : entries) {
        const fs::path path = folder / U8Path(e.name);
        switch (e.kind) {
            case Kind::File:
                // resize_file needs an existing file, so an empty one is created and closed first;
                // growing it then sets the listed size without writing that many bytes from here.
                std::ofstream(path, std::ios::binary).close();
                fs::resize_file(path, static_cast<uintmax_t>(e.size));
                break;
            case Kind::EmptyFolder:
                fs::create_directory(path);
                break;
            case Kind::FullFolder:
                fs::create_directory(path);
                testing::WriteFile(path / "keep.txt", "kept");
                break;
        }
        // Comes last because resizing a file, or creating one inside a folder, updates the
        // modification time. A negative age gives a time after kNow.
        SetModified(path, kNow - e.age);
    }
}

// Looks at the top level alone. The set makes the comparison independent of the order in which the
// folder is listed, which is unspecified.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(Utf8(entry.path().filename()));
    return names;
}

TEST(CleanupLogs, RemovesByAgeThenOldestFirstDownToTheBudget) {
    constexpr auto kDay = std::chrono::seconds(24h);
    constexpr auto k14Days = 14 * kDay;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::set<std::string> kept;
        // Moves the clock while the files stay dated from kNow. With 1ns, a file dated exactly 14
        // days before kNow is one nanosecond too old and goes. With 500ms, an age of 14 days less
        // 500ms comes to exactly 14 days and stays, while 100ns more goes.
        std::chrono::nanoseconds nowOffset = 0ns;
        int64_t budget = kBudget;
    };
    // Age is applied first, then the budget, oldest first. Three files of 20 MiB make 60, and
    // dropping one leaves 40, so two stay. With 1 byte, 30 MiB and 20 MiB, losing the single byte
    // reaches the budget exactly, which is enough. Of 55 MiB, age takes 45, and the remaining 10
    // are under budget. Where foreign names bring the folder to 80 MiB, just the 25 MiB of the one
    // dated log count, so nothing goes.
    const std::vector<Case> cases = {
        {"over budget: the oldest go, the newest stay",
         {{"2026-01-25-installer.log", 3h, 20 * MiB},
          {"2026-01-26-installer.log", 2h, 20 * MiB},
          {"2026-01-27-installer.log", 1h, 20 * MiB}},
         {"2026-01-26-installer.log", "2026-01-27-installer.log"}},
        {"exactly at the budget: nothing goes",
         {{"2026-01-20-a.log", 2h, 30 * MiB}, {"2026-01-20-b.log", 1h, 20 * MiB}},
         {"2026-01-20-a.log", "2026-01-20-b.log"}},
        {"one byte over: only the oldest goes",
         {{"2026-01-20-a.log", 3h, 1}, {"2026-01-20-b.log", 2h, 30 * MiB}, {"2026-01-20-c.log", 1h, 20 * MiB}},
         {"2026-01-20-b.log", "2026-01-20-c.log"}},
        {"age: strictly older than 14 days; the future never ages",
         {{"2026-01-20-exactly-14-days.log", k14Days, 10},
          {"2026-01-20-14-days-and-a-second.log", k14Days + 1s, 10},
          {"2026-01-20-a-year.log", 365 * kDay, 10},
          {"2026-01-20-tomorrow.log", -kDay, 10},
          {"2026-01-20-in-two-years.log", -730 * kDay, 10}},
         {"2026-01-20-exactly-14-days.log", "2026-01-20-tomorrow.log", "2026-01-20-in-two-years.log"}},
        {"age compared to the nanosecond",
         {{"2026-01-20-exactly-14-days.log", k14Days, 10}, {"2026-01-20-young.log", 1s, 10}},
         {"2026-01-20-young.log"},
         1ns},
        {"fractions of a second count",
         {{"2026-01-20-exactly-14-days.log", k14Days - 500ms, 10}, {"2026-01-20-14-days-and-100ns.log", k14Days - 500ms + 100ns, 10}},
         {"2026-01-20-exactly-14-days.log"},
         500ms},
        {"old files are spent before newer ones are counted over budget",
         {{"2026-01-20-old-1.log", 20 * kDay, 15 * MiB},
          {"2026-01-20-old-2.log", 21 * kDay, 15 * MiB},
          {"2026-01-20-old-3.log", 22 * kDay, 15 * MiB},
          {"2026-01-20-new-1.log", 2h, 5 * MiB},
          {"2026-01-20-new-2.log", 1h, 5 * MiB}},
         {"2026-01-20-new-1.log", "2026-01-20-new-2.log"}},
        {"only the loggers' own files count and go: other names and folders stay, whatever their age",
         {{"notes.txt", 3h, 30 * MiB},
          {"old-empty", 20 * kDay, 0, Kind::EmptyFolder},
          {"old-full", 20 * kDay, 0, Kind::FullFolder},
          {"2026-01-01-folder.log", 20 * kDay, 0, Kind::EmptyFolder},
          {"日志.log", 20 * kDay, 25 * MiB},
          {"2026-01-01-installer.log.txt", 20 * kDay, 1},
          {"2026-1-01-installer.log", 20 * kDay, 1},
          {"2026-01-20-x.log", 1min, 25 * MiB}},
         {"notes.txt", "old-empty", "old-full", "2026-01-01-folder.log", "日志.log", "2026-01-01-installer.log.txt",
          "2026-1-01-installer.log", "2026-01-20-x.log"}},
        {"nothing over budget or too old",
         {{"young-empty", 2h, 0, Kind::EmptyFolder}, {"young-full", 2h, 0, Kind::FullFolder}, {"2026-01-20-x.log", 1h, 10}},
         {"young-empty", "young-full", "2026-01-20-x.log"}},
        {"a zero budget removes every log and nothing else",
         {{"2026-01-20-a.log", 2h, 1}, {"2026-01-20-b.log", 1h, 1}, {"full", 1h, 0, Kind::FullFolder}},
         {"full"},
         0ns,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sandbox for each case, so that no leftovers of an earlier one are counted or
        // listed.
        ScopedSandbox sandbox;
        const std::string folder = winpath::Join(sandbox.EngineRoot(), "用户\\logs");
        MakeEntries(platform::NativePath(folder), c.entries);
        FakeClock clock(kNow + c.nowOffset);

        cleanupLogs(folder, 14, c.budget);

        EXPECT_EQ(Names(platform::NativePath(folder)), c.kept);
        for (const Entry& e : c.entries) {
            // Other kinds have no keep.txt to read.
            if (e.kind != Kind::FullFolder) continue;
            EXPECT_EQ(ReadFile(platform::NativePath(folder) / U8Path(e.name) / "keep.txt"), "kept") << e.name;
        }
    }
}

TEST(CleanupLogs, AnEntryThatCannotBeRemovedCountsAsRemoved) {
    ScopedSandbox sandbox;
    const std::string folder = winpath::Join(sandbox.EngineRoot(), "logs");
    const fs::path native = platform::NativePath(folder);
    // The oldest log cannot be removed: on Windows a file held open. On the
    // host nothing keeps a file in a folder one may write to from going.
#ifdef _WIN32
    MakeEntries(native, {{"2026-01-20-stuck.log", 3h, 4096}, {"2026-01-20-a.log", 2h, 10}, {"2026-01-20-b.log", 1h, 10}});
    std::ifstream held(native / "2026-01-20-stuck.log");
    ASSERT_TRUE(held.is_open());
#else
    GTEST_SKIP() << "the host has no file that cannot be removed from a folder one may write to";
#endif
    int64_t total = 0;
    for (const auto& entry : platform::ListFolder(folder).Entries) total += entry.Size;
    // The listed sizes should come to 4096 + 10 + 10 = 4116. A total of 20 or less would mean that
    // the stuck file adds nothing, and the budget below would then prove nothing.
    ASSERT_GT(total, 20) << "the stuck entry lists with a size";

    FakeClock clock(kNow);
    // The budget is 4115 against 4116 listed. Trying the stuck file takes 4096 off and leaves 20,
    // so the run stops. Were the failed removal not taken off, a.log would be deleted next.
    cleanupLogs(folder, 14, total - 1);

    // Its size taken off, the folder is within the budget: nothing else goes.
    EXPECT_EQ(Names(native), (std::set<std::string>{"2026-01-20-stuck.log", "2026-01-20-a.log", "2026-01-20-b.log"}));
}

TEST(CleanupLogs, MissingFolderIsNoFailure) {
    ScopedSandbox sandbox;
    FakeClock clock(kNow);
    cleanupLogs(winpath::Join(sandbox.EngineRoot(), "no\\such\\folder"), 14, kBudget);
    // Checks the topmost missing folder, so that cleanup is also seen not to create any part of
    // the path.
    EXPECT_FALSE(fs::exists(platform::NativePath(winpath::Join(sandbox.EngineRoot(), "no"))));
}

TEST_F(LogFolder, NewLoggerPrunesAfter14DaysAnd50MiBKeepingTodaysFile) {
    // The same moment as the fixture's clock, so ages computed from it are the ages NewLogger
    // sees.
    const clock::TimePoint now = LocalTimePoint(2026, 1, 27, 11, 22, 12);
    const fs::path folder = Native(LogDir());
    fs::create_directories(folder);
    // The time is set last, since both writing and resizing would replace it with the real current
    // time.
    const auto make = [&](const char* name, int64_t size, clock::TimePoint modified) {
        testing::WriteFile(folder / name, "x");
        fs::resize_file(folder / name, static_cast<uintmax_t>(size));
        SetModified(folder / name, modified);
    };
    const std::string earlierRun = "2026-01-27 09:00:00 [INFO] installed to D:\\Apps\n";
    testing::WriteFile(folder / "2026-01-27-installer.log", earlierRun);
    // Two hours old makes today's file the newest in the folder, and therefore the last that the
    // budget could reach.
    SetModified(folder / "2026-01-27-installer.log", now - 2h);

    // Well within the budget: only age counts.
    make("2026-01-13-installer.log", 1024, now - 14 * 24h - 1min);
    make("2026-01-14-installer.log", 1024, now - 13 * 24h - 23h);
    // The returned logger is dropped at once: pruning happens during creation, with no entry
    // needed. The file of the 13th is 14 days and a minute old and goes; that of the 14th is an
    // hour short of 14 days and stays.
    NewLogger("installer", LogLevel::Info);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"2026-01-14-installer.log", "2026-01-27-installer.log"}));

    // Over the budget: the oldest go, today's file stays and grows.
    make("2026-01-24-installer.log", 20 * MiB, now - 72h);
    make("2026-01-25-installer.log", 20 * MiB, now - 48h);
    // The 1024 bytes left out here are those of the file of the 14th, so the four older logs make
    // exactly 50 MiB and the 48 bytes of today's file push the folder over. Removing the oldest,
    // 1024 bytes, is enough, and the three large files stay.
    make("2026-01-26-installer.log", 10 * MiB - 1024, now - 24h);
    auto log = NewLogger("installer", LogLevel::Info);
    log->SetOutput(nullptr);
    log->Info("installed to %s", "D:\\Apps");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"2026-01-24-installer.log", "2026-01-25-installer.log",
                                                    "2026-01-26-installer.log", "2026-01-27-installer.log"}));
    // The earlier run's line is still in front, so today's file was neither pruned nor started
    // anew.
    EXPECT_EQ(ReadFile(folder / "2026-01-27-installer.log"),
              earlierRun + "2026-01-27 11:22:12 [INFO] installed to D:\\Apps\n");
}

}  // namespace
}  // namespace lumora
