#include "installer/logger.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "installer/product.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"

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
    std::string path;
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

}  // namespace

std::string_view LevelName(LogLevel level) {
    const int value = static_cast<int>(level);
    if (value < 0 || value >= static_cast<int>(kLevelNames.size())) return {};
    return kLevelNames[static_cast<size_t>(value)];
}

Logger::Logger(std::string file, LogLevel level) : logFile(std::move(file)), logLevel(level), output(&std::cout) {}

void Logger::log(LogLevel level, std::string_view message) {
    if (logLevel > level) return;
    const std::string line =
        Sprintf("%s [%s] %s\n", clock::DateTimeText(clock::LocalNow()), LevelName(level), message);

    std::lock_guard lock(mu);
    if (output) {
        try {
            output->write(line.data(), static_cast<std::streamsize>(line.size()));
            output->flush();
        } catch (...) {
            // A stream that throws on failure is passed over like any other.
        }
    }
    (void)platform::AppendOnce(logFile, line, kFileMode);
}

std::string Logger::GetLogFile() const { return logFile; }

void Logger::SetOutput(std::ostream* out) {
    std::lock_guard lock(mu);
    output = out;
}

std::unique_ptr<Logger> NewLogger(std::string_view name, LogLevel level) {
    const std::string folder = getLogDir();
    (void)platform::MakeFolders(folder, kFolderMode);
    cleanupLogs(folder, kMaxAgeDays, kSizeBudget);
    return std::make_unique<Logger>(TodaysLogFile(name), level);
}

std::string TodaysLogFile(std::string_view name) {
    return winpath::Join(getLogDir(), clock::DateText(clock::LocalNow()) + "-" + std::string(name) + ".log");
}

std::string getLogDir() {
    const std::string base = platform::GetEnv("LocalAppData").value_or("");
    return winpath::Join(winpath::Join(base, product::kUserFolder), "logs");
}

void cleanupLogs(std::string_view folder, int maxAgeDays, int64_t sizeBudget) {
    // A failed listing still yields whatever was listed before it failed.
    const platform::FolderListing listing = platform::ListFolder(folder);

    std::vector<fileItem> items;
    items.reserve(listing.Entries.size());
    int64_t total = 0;
    for (const platform::FolderEntry& entry : listing.Entries) {
        items.push_back({winpath::Join(folder, entry.Name), entry.Modified, entry.Size});
        total += entry.Size;
    }

    // Oldest first, so that the size budget spends the old logs and keeps
    // the newest, among them the one the current install writes.
    std::sort(items.begin(), items.end(), [](const fileItem& a, const fileItem& b) { return a.mod < b.mod; });

    const clock::TimePoint tooOld = AgeLimit(clock::Now(), maxAgeDays);
    for (const fileItem& item : items) {
        if (item.mod < tooOld || total > sizeBudget) {
            // Only this entry: a sub-folder goes only when it is empty.
            std::error_code ignored;
            std::filesystem::remove(platform::NativePath(item.path), ignored);
            total -= item.size;
        }
    }
}

}  // namespace lumora
