#include "installer/running.h"

#include <optional>
#include <vector>

#include "base/casefold.h"
#include "base/format.h"
#include "base/shared_value.h"
#include "base/winpath.h"
#include "platform/process.h"

namespace lumora {

namespace {

SharedValue<StopLimits> limits;

// The process list without the calling process, which may carry the
// product's file name but is never the product; an empty one when it cannot
// be taken.
std::vector<platform::ProcessId> Processes() {
    auto ids = platform::ListProcesses();
    if (!ids) return {};
    std::erase(*ids, platform::CurrentProcessId());
    return std::move(*ids);
}

long long Ms(std::chrono::milliseconds d) { return static_cast<long long>(d.count()); }

// One matching process, held from the moment it was named to its end.
struct Target {
    platform::Process process;
    std::string name;  // "Lumora.exe (PID: 42)"
    std::string file;  // "Lumora.exe"
    std::optional<platform::CloseAnswer> answer;
};

class Stop {
public:
    explicit Stop(const StopNote& note) : note_(note), limits_(CurrentStopLimits()) {}

    Result<void> Run(std::vector<Target>& targets) {
        using platform::CloseAnswer;
        bool declined = false;
        for (Target& t : targets) {
            auto answer = t.process.AskToClose(limits_.answerWait);
            if (!answer) {
                Failed(t, answer.error());
                continue;
            }
            t.answer = *answer;
            switch (*answer) {
                case CloseAnswer::Closing: Note("asked %s to close: it agreed", t.name); break;
                case CloseAnswer::Signalled: Note("asked %s to close (SIGTERM)", t.name); break;
                case CloseAnswer::Declined:
                    Note("asked %s to close: it declined and stays open", t.name);
                    Stays(t);
                    declined = true;
                    break;
                case CloseAnswer::NoWindow: Note("%s has no visible window to ask to close", t.name); break;
                case CloseAnswer::NoAnswer:
                    Note("asked %s to close: its window did not answer within %d ms", t.name, Ms(limits_.answerWait));
                    break;
            }
        }
        for (Target& t : targets) {
            if (t.answer != CloseAnswer::NoWindow && t.answer != CloseAnswer::NoAnswer) continue;
            if (declined) {
                Note("left %s running: a copy that declined keeps the product open anyway", t.name);
                continue;
            }
            End(t, t.answer == CloseAnswer::NoWindow ? "it has no window to ask" : "its window did not answer");
        }
        // The asked ones end by themselves, all within one wait.
        const auto deadline = std::chrono::steady_clock::now() + limits_.closeWait;
        for (Target& t : targets) {
            if (t.answer != CloseAnswer::Closing && t.answer != CloseAnswer::Signalled) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto ended = t.process.WaitForExit(std::max(left, std::chrono::milliseconds(0)));
            if (!ended) {
                Failed(t, ended.error());
            } else if (*ended) {
                Note("%s closed when asked", t.name);
            } else if (t.answer == CloseAnswer::Closing) {
                // It answered and stays: its user kept it open.
                Note("%s agreed to close but did not end within %d ms: it stays open", t.name, Ms(limits_.closeWait));
                Stays(t);
            } else {
                End(t, Sprintf("it did not end within %d ms of being asked", Ms(limits_.closeWait)));
            }
        }
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    template <typename... Args>
    void Note(const char* format, const Args&... args) {
        if (note_) note_(Sprintf(format, args...));
    }

    // A process that could not be asked or ended: it runs on.
    void Failed(const Target& t, const Error& cause) {
        failure_ = Errorf("failed to kill process %s (PID: %d): %v", t.file, t.process.Id(), cause);
        Note("%s runs on: %v", t.name, cause);
    }

    void Stays(const Target& t) {
        failure_ = Errorf("%s (PID: %d) stays open: it declined to close", t.file, t.process.Id());
    }

    // Terminates a process that could not be asked, or did not go when
    // asked, and waits for it to end so that its files are free.
    void End(Target& t, const std::string& why) {
        if (auto ended = t.process.Terminate(1); !ended) return Failed(t, ended.error());
        auto ended = t.process.WaitForExit(limits_.killWait);
        if (!ended) return Failed(t, ended.error());
        if (!*ended) return Failed(t, Error(Sprintf("process did not exit within %d ms", Ms(limits_.killWait))));
        Note("terminated %s: %s", t.name, why);
    }

    const StopNote& note_;
    const StopLimits limits_;
    std::optional<Error> failure_;
};

}  // namespace

StopLimits CurrentStopLimits() { return limits.Get(); }

void SetStopLimits(const StopLimits& newLimits) { limits.Set(newLimits); }

bool IsProcessRunning(std::string_view name) {
    for (platform::ProcessId pid : Processes()) {
        const std::optional<std::string> image = platform::ProcessImageName(pid);
        if (image && EqualFold(*image, name)) return true;
    }
    return false;
}

Result<void> StopProcesses(const ProcessMatch& matches, std::string_view program, const StopNote& note,
                           const WaitReport& wait) {
    std::vector<Target> targets;
    for (platform::ProcessId pid : Processes()) {
        auto process = platform::Process::Open(pid);
        if (!process) continue;
        const std::optional<std::string> image = process->ImagePath();
        if (!image || !matches(*image)) continue;
        const std::string file = winpath::Base(*image);
        if (note) note(Sprintf("found %s (PID: %d) running from %s", file, pid, winpath::Dir(*image)));
        targets.push_back({std::move(*process), Sprintf("%s (PID: %d)", file, pid), file, std::nullopt});
    }
    if (targets.empty()) return {};

    const InstallWait closing{WaitKind::ClosingProduct, "", std::string(program)};
    if (wait) wait(&closing);
    auto stopped = Stop(note).Run(targets);
    if (wait) wait(nullptr);
    return stopped;
}

Result<void> StopProgram(std::string_view name, const StopNote& note, const WaitReport& wait) {
    return StopProcesses([&](std::string_view image) { return EqualFold(winpath::Base(image), name); }, name, note,
                         wait);
}

}  // namespace lumora
