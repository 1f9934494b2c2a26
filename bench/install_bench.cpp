// One whole install as the installer does it, timed step by step, for
// scripts/bench-install.sh (Windows build, under Wine): the service's
// install sequence with its fixed pauses at zero, from the payload given,
// into the folder given, with a desktop shortcut. Prints one "step
// milliseconds" line per step, then the cost of one log line:
//
//   start        process creation to main
//   check, stop  the folder's checks, stopping a running product
//   set-aside    putting right what a killed run left, clearing leftovers
//   extraction   unpacking the payload
//   record       the install record, the swap, the Uninstall key
//   shortcut     the desktop shortcut
//   finish       what follows the shortcut (the record updated)
//   log-line     one line of the install's logger (measured after the install)
//   lines        the lines the install logged
//   in-process   process creation to the end of the install
//   after-install  what this program does after the install (the log-line
//                figures), not part of an install
//
//   install_bench <payload.zip> <install folder>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/logger.h"
#include "installer/product.h"
#include "installer/service.h"
#include "platform/library_search.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since the process was created, by the system's clock.
double SinceCreation() {
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(now) - ticks(created)) / 1e4;
}

class Timing : public lumora::ServiceHost {
public:
    struct Mark {
        int progress;
        Clock::time_point at;
        bool failed;
    };
    std::vector<Mark> marks;

    void OnProgress(int progress, std::string_view err, const lumora::InstallFailure*) override {
        marks.push_back({progress, Clock::now(), !err.empty()});
    }
    void OnWait(int, const lumora::InstallWait*) override {}
    lumora::Result<std::string> PickFolder(std::string_view) override { return lumora::Fail("no folder picker"); }
};

std::string ReadWhole(const char* name) {
    std::string bytes;
    if (FILE* f = std::fopen(name, "rb")) {
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// The payload file mapped, as the installer's own payload is part of its
// mapped image: read as the extraction reads it, not beforehand.
std::span<const std::byte> MapWhole(const char* name) {
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) return {};
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);  // the view keeps it
    if (!view) return {};
    return {static_cast<const std::byte*>(view), static_cast<size_t>(size.QuadPart)};
}

}  // namespace

int main(int argc, char** argv) {
    // No window: the libraries of windows, which the installer loads before
    // its first (timed as the first window), are not loaded here.
    lumora::platform::RestrictLibrarySearch(lumora::platform::WindowUse::None);
    const double start = SinceCreation();
    if (argc != 3) {
        std::fprintf(stderr, "usage: install_bench <payload.zip> <install folder>\n");
        return 2;
    }
    const std::span<const std::byte> payload = MapWhole(argv[1]);
    if (payload.empty()) {
        std::fprintf(stderr, "install_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    Timing host;
    lumora::InstallerService service(&host, payload,
                                     lumora::InstallerService::Pauses{std::chrono::milliseconds(0),
                                                                      std::chrono::milliseconds(0)});
    lumora::InstallOptions options;
    options.InstallPath = argv[2];
    options.CreateShortcut = true;
    auto linesOf = [](const std::string& text) {
        int n = 0;
        for (char c : text) n += c == '\n';
        return n;
    };
    const std::string logFile = lumora::TodaysLogFile(lumora::product::kInstallerLogName);
    const int linesBefore = linesOf(ReadWhole(logFile.c_str()));
    const Clock::time_point begun = Clock::now();
    const lumora::Result<void> started = service.StartInstall(options);
    const double inProcess = SinceCreation();
    if (!started) {
        std::fprintf(stderr, "install_bench: %s\n", started.error().Message().c_str());
        return 1;
    }
    for (const Timing::Mark& mark : host.marks)
        if (mark.failed) {
            std::fprintf(stderr, "install_bench: the install failed at %d%%\n", mark.progress);
            return 1;
        }

    // Each step ends at the progress it reports last.
    struct Step {
        const char* name;
        int upto;
    };
    const Step steps[] = {{"check,stop", 30}, {"set-aside", 40}, {"extraction", 60},
                          {"record", 70},     {"shortcut", 80},  {"finish", 100}};
    auto at = [&](int progress) {
        for (const Timing::Mark& mark : host.marks)
            if (mark.progress == progress) return mark.at;
        return Clock::time_point{};
    };
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("start %.2f\n", start);
    Clock::time_point from = begun;
    for (const Step& step : steps) {
        const Clock::time_point to = at(step.upto);
        if (to == Clock::time_point{}) continue;
        std::printf("%s %.2f\n", step.name, ms(to - from));
        from = to;
    }

    // The install's lines, counted in its log, and the cost of a line of a
    // logger like the install's on the same file: its first (which opens
    // the file) and each after it.
    const int lines = linesOf(ReadWhole(logFile.c_str())) - linesBefore;
    auto log = lumora::NewLogger(lumora::product::kInstallerLogName, lumora::LogLevel::Info);
    log->SetOutput(nullptr);
    Clock::time_point linesBegun = Clock::now();
    log->Info("install_bench: first line");
    std::printf("log-first-line %.3f\n", ms(Clock::now() - linesBegun));
    constexpr int kLines = 20;
    linesBegun = Clock::now();
    for (int i = 0; i < kLines; ++i) log->Info("install_bench: line %d", i);
    std::printf("log-line %.3f\n", ms(Clock::now() - linesBegun) / kLines);
    std::printf("lines %d\n", lines);
    std::printf("in-process %.2f\n", inProcess);
    // What this program did after the install, to measure it, is no part of
    // an install: the script takes it out of the whole.
    std::printf("after-install %.2f\n", SinceCreation() - inProcess);
    return 0;
}
