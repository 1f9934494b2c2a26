#pragma once
// The install log. A Logger writes one line per entry,
//   "2026-01-27 11:22:12 [INFO] installed to D:\Apps\Lumora\n",
// to its output stream (standard output unless changed) and appended to a
// dated file, "<folder>\2026-01-27-installer.log", in the per-user log folder
// "%LocalAppData%\Lumora\logs". Logging never fails and never reports.

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/format.h"

namespace lumora {

// Any other value of the underlying int is written with the empty name.
enum class LogLevel : int { Debug = 0, Info = 1, Error = 2 };

// The name a line shows for a level: "DEBUG", "INFO", "ERROR", or "".
std::string_view LevelName(LogLevel level);

// Safe to use from several threads at once: each entry reaches the output
// stream and the file as one whole line, in the same order in both.
class Logger {
public:
    // A logger appending to `logFile` (an engine file name). The file is
    // created by the first entry; nothing is held open between entries.
    Logger(std::string logFile, LogLevel level);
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
    // for nowhere. The stream must outlive its use by this logger.
    void SetOutput(std::ostream* out);

private:
    template <class... A>
    void write(LogLevel level, std::string_view format, const A&... args) {
        if (logLevel > level) return;
        log(level, Sprintf(format, args...));
    }

    std::mutex mu;
    const std::string logFile;
    const LogLevel logLevel;
    std::ostream* output;
};

// Makes the log folder (ignoring failure), prunes it (files older than 14
// days, then the oldest entries while the folder holds more than 50 MiB),
// and returns a logger for the file named after today's local date and
// `name`. Never fails.
std::unique_ptr<Logger> NewLogger(std::string_view name, LogLevel level);

// The file of today's log (local date) named `name` in the log folder:
// "<folder>\2026-01-27-<name>.log".
std::string TodaysLogFile(std::string_view name);

// "%LocalAppData%\Lumora\logs", or the relative "Lumora\logs" when that
// variable is unset or empty. Creates nothing.
std::string getLogDir();

// Retention over every entry of `folder` (whatever its name or kind): an
// entry strictly older than `maxAgeDays` whole 24-hour days is removed;
// then, oldest first, entries are removed while the sizes of all entries
// not yet removed add up to more than `sizeBudget` bytes. A size counts as
// removed even when the removal fails (a non-empty folder, a file in use).
// Fails silently.
void cleanupLogs(std::string_view folder, int maxAgeDays, int64_t sizeBudget);

}  // namespace lumora
