#pragma once
// The install log. A Logger writes one line per entry,
//   "2026-01-27 11:22:12 [INFO] installed to D:\Apps\Lumora\n",
// to its output (standard output unless changed) and appended to a
// dated file, "<folder>\2026-01-27-installer.log", in the per-user log folder
// "%LocalAppData%\Lumora\logs". Logging never fails and never reports.
//
// The log folder is the user's: it is reached through installer/user_files.h
// and the file is appended to only while it is a regular file with one name,
// never through a link. When the folder cannot be had that way, the log goes
// to the output only, and one line on standard error says why.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/fs.h"

namespace lumora {

// Any other value of the underlying int is written with the empty name.
enum class LogLevel : int { Debug = 0, Info = 1, Error = 2 };

// The name a line shows for a level: "DEBUG", "INFO", "ERROR", or "".
std::string_view LevelName(LogLevel level);

// Where a logger's lines go besides its file: called with each whole line,
// under the logger's lock. An output that throws is passed over.
using LogOutput = std::function<void(std::string_view line)>;

// A LogOutput writing to standard output.
void WriteToStandardOutput(std::string_view line);

// Safe to use from several threads at once: each entry reaches the output
// and the file as one whole line, in the same order in both.
class Logger {
public:
    // A logger appending to `logFile` (an engine file name), never through a
    // link at the file or at the folder holding it. The file is created by
    // the first entry; nothing is held open between entries.
    Logger(std::string logFile, LogLevel level);
    // A logger appending to the file `fileName` of `folder`, or, without a
    // folder, to the output only. The file is created, checked and opened by
    // the first entry and held open for appending until the logger goes (an
    // install's lines cost one write each); another logger may append to it
    // meanwhile.
    Logger(std::optional<platform::Folder> folder, std::string fileName, LogLevel level);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Entries from a format with %s, %d and %v (see installer/format.h).
    template <class... A>
    void Debug(std::string_view format, const A&... args) {
        write(LogLevel::Debug, format, args...);
    }
    template <class... A>
    void Info(std::string_view format, const A&... args) {
        write(LogLevel::Info, format, args...);
    }
    template <class... A>
    void Error(std::string_view format, const A&... args) {
        write(LogLevel::Error, format, args...);
    }

    // Writes `message` as one entry at `level`, if `level` is at least the
    // logger's minimum level.
    void log(LogLevel level, std::string_view message);

    std::string GetLogFile() const;

    // Where lines go before the file: standard output as created; nullptr
    // for nowhere.
    void SetOutput(LogOutput out);

private:
    template <class... A>
    void write(LogLevel level, std::string_view format, const A&... args) {
        if (logLevel > level) return;
        log(level, Sprintf(format, args...));
    }

    std::mutex mu;
    const std::string logFile;  // "" without a file
    std::optional<platform::Folder> folder_;
    std::optional<platform::FileWriter> file_;  // the file of folder_, once opened
    std::string leaf_;
    bool refusalTold_ = false;
    const LogLevel logLevel;
    LogOutput output;
};

// Makes the log folder (when it cannot be had safely, the logger writes to
// its output only, and says so once on standard error), prunes it (files older than 14
// days, then the oldest entries while the folder holds more than 50 MiB),
// and returns a logger for the file named after today's local date and
// `name`. Never fails.
std::unique_ptr<Logger> NewLogger(std::string_view name, LogLevel level);

// The name of today's log (local date) named `name`: "2026-01-27-<name>.log".
std::string LogFileName(std::string_view name);
// That file in the log folder: "<folder>\2026-01-27-<name>.log".
std::string TodaysLogFile(std::string_view name);

// "%LocalAppData%\Lumora\logs", or the relative "Lumora\logs" when that
// variable is unset or empty. Creates nothing.
std::string getLogDir();

// Retention over the logs of `folder`: the regular files named as loggers
// name theirs ("2026-01-27-installer.log"); anything else there (other
// names, folders, links) neither counts nor goes. A log strictly older than
// `maxAgeDays` whole 24-hour days is removed; then, oldest first, logs are
// removed while the sizes of the logs not yet removed add up to more than
// `sizeBudget` bytes. A size counts as removed even when the removal fails
// (a file in use). The folder is listed through its handle and never left
// through a link. Fails silently.
void cleanupLogs(const platform::Folder& folder, int maxAgeDays, int64_t sizeBudget);
// The same for a folder by name, opened without following a link there.
void cleanupLogs(std::string_view folder, int maxAgeDays, int64_t sizeBudget);

// True for a name a logger gives its file: a date as "YYYY-MM-DD", a
// hyphen, a name of ASCII letters, digits, "-" or "_", and ".log".
bool IsLogFileName(std::string_view name);

}  // namespace lumora
