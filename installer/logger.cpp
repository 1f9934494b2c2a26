#include "installer/logger.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "installer/product.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "installer/user_files.h"

namespace lumora {

namespace {

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0644;
constexpr int kMaxAgeDays = 14;
constexpr int64_t kSizeBudget = 50LL * 1024 * 1024;

// Level names by level value; fixed for the life of the program.
constexpr std::array<std::string_view, 3> kLevelNames = {"DEBUG", "INFO", "ERROR"};

// One folder entry as the retention step sees it.
struct fileItem {
    std::string path;  // the name in the folder
    clock::TimePoint mod;
    int64_t size;
};

// The latest modification time that is more than `maxAgeDays` days before
// `now`; an entry modified before it is too old. Saturates instead of
// overflowing for absurd ages.
clock::TimePoint AgeLimit(clock::TimePoint now, int maxAgeDays) {
    constexpr long long kDayNs = 24LL * 60 * 60 * 1'000'000'000;
    long long age = 0;
    long long limit = 0;
    if (__builtin_mul_overflow(static_cast<long long>(maxAgeDays), kDayNs, &age) ||
        __builtin_sub_overflow(now.time_since_epoch().count(), age, &limit))
        limit = maxAgeDays > 0 ? LLONG_MIN : LLONG_MAX;
    return clock::TimePoint(std::chrono::nanoseconds(limit));
}

// One line on standard error.
void Complain(std::string_view about, const Error& error) {
    const std::string line = Sprintf("not logging to %s: %s\n", about, error.Message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void WriteToStandardOutput(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string_view LevelName(LogLevel level) {
    const int value = static_cast<int>(level);
    if (value < 0 || value >= static_cast<int>(kLevelNames.size())) return {};
    return kLevelNames[static_cast<size_t>(value)];
}

Logger::Logger(std::string file, LogLevel level) : logFile(std::move(file)), logLevel(level), output(WriteToStandardOutput) {
    leaf_ = winpath::Base(logFile);
}

Logger::Logger(std::optional<platform::Folder> folder, std::string fileName, LogLevel level)
    : logFile(folder ? folder->ChildName(fileName) : std::string()),
      folder_(std::move(folder)),
      leaf_(std::move(fileName)),
      logLevel(level),
      output(WriteToStandardOutput) {}

void Logger::log(LogLevel level, std::string_view message) {
    if (logLevel > level) return;
    const std::string line =
        Sprintf("%s [%s] %s\n", clock::DateTimeText(clock::LocalNow()), LevelName(level), EscapeControls(message));

    std::lock_guard lock(mu);
    if (output) {
        try {
            output(line);
        } catch (...) {
            // An output that throws is passed over like one that fails.
        }
    }
    if (logFile.empty()) return;
    Result<void> appended;
    if (folder_) {
        // Opened and checked once, then held: an entry is one append write.
        // After a failure the next entry opens the file again.
        if (!file_) {
            if (auto opened = folder_->OpenToAppend(leaf_, kFileMode))
                file_.emplace(std::move(*opened));
            else
                appended = std::unexpected(opened.error());
        }
        if (file_) {
            appended = file_->Write(std::as_bytes(std::span(line.data(), line.size())));
            if (!appended) file_.reset();
        }
    } else {
        auto folder = platform::Folder::OpenRoot(winpath::Dir(logFile));
        appended = folder ? folder->AppendFile(leaf_, line, kFileMode) : Result<void>(std::unexpected(folder.error()));
    }
    // Someone put a link or a second name where the log goes: say so once.
    if (!appended && appended.error().Condition() == ErrorCondition::Link && !refusalTold_) {
        refusalTold_ = true;
        Complain(logFile, appended.error());
    }
}

std::string Logger::GetLogFile() const { return logFile; }

void Logger::SetOutput(LogOutput out) {
    std::lock_guard lock(mu);
    output = std::move(out);
}

std::unique_ptr<Logger> NewLogger(std::string_view name, LogLevel level) {
    const std::string fileName = LogFileName(name);
    auto folder = userfiles::OpenLogs(/*create=*/true);
    if (!folder) {
        Complain(getLogDir(), folder.error());
        return std::make_unique<Logger>(std::nullopt, fileName, level);
    }
    cleanupLogs(*folder, kMaxAgeDays, kSizeBudget);
    return std::make_unique<Logger>(std::move(*folder), fileName, level);
}

std::string getLogDir() { return userfiles::LogsName(); }

std::string LogFileName(std::string_view name) {
    return clock::DateText(clock::LocalNow()) + "-" + std::string(name) + ".log";
}

std::string TodaysLogFile(std::string_view name) { return winpath::Join(getLogDir(), LogFileName(name)); }

bool IsLogFileName(std::string_view name) {
    auto digits = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    };
    constexpr std::string_view kExtension = ".log";
    // "YYYY-MM-DD-" + at least one character + ".log"
    if (name.size() < 11 + 1 + kExtension.size() || !name.ends_with(kExtension)) return false;
    if (!digits(0, 4) || name[4] != '-' || !digits(5, 2) || name[7] != '-' || !digits(8, 2) || name[10] != '-')
        return false;
    for (char c : name.substr(11, name.size() - 11 - kExtension.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void cleanupLogs(const platform::Folder& folder, int maxAgeDays, int64_t sizeBudget) {
    // A failed listing leaves everything in place.
    auto children = folder.List();
    if (!children) return;

    std::vector<fileItem> items;
    int64_t total = 0;
    for (const platform::FolderChild& child : *children) {
        if (child.Kind != platform::EntryKind::File || !IsLogFileName(child.Name)) continue;
        items.push_back({child.Name, child.Modified, child.Size});
        total += child.Size;
    }

    // Oldest first, so that the size budget spends the old logs and keeps
    // the newest, among them the one the current install writes.
    std::sort(items.begin(), items.end(), [](const fileItem& a, const fileItem& b) { return a.mod < b.mod; });

    const clock::TimePoint tooOld = AgeLimit(clock::Now(), maxAgeDays);
    for (const fileItem& item : items) {
        if (item.mod < tooOld || total > sizeBudget) {
            // Through the folder's handle: a link put there meanwhile fails.
            (void)folder.RemoveFile(item.path);
            total -= item.size;
        }
    }
}

void cleanupLogs(std::string_view folder, int maxAgeDays, int64_t sizeBudget) {
    if (auto opened = platform::Folder::OpenRoot(folder)) cleanupLogs(*opened, maxAgeDays, sizeBudget);
}

}  // namespace lumora
