// lumora-uninstaller.exe (see uninstaller.h).
//
// Two runs of the program share the work. The original, started from the
// install folder, finds the install, asks (unless quiet), makes its private
// copy in the temporary folder and starts it with these options:
//   --copy-of <pid>              the original's process ID
//   --install-folder <folder>    the folder the original runs from
//   --original <file>            the original's own file
//   --outcome <channel>          where the copy sends its outcome
// and then waits for the outcome and ends with it. The copy removes the
// install, sends the outcome, waits for the original to end, deletes what
// the original's run kept in use (its own file, and the folder holding it),
// and ends with the final message.

#include "product/uninstaller.h"

#include <charconv>
#include <chrono>
#include <memory>

#include "base/casefold.h"
#include "base/format.h"
#include "base/winpath.h"
#include "installer/config.h"
#include "installer/journal.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/retry.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/ui_language.h"
#include "product/uninstaller_os.h"
#include "product/uninstaller_texts.h"

namespace lumora::uninstaller {

namespace {

constexpr std::string_view kLogName = "uninstaller";

// How long the copy waits for the original to end after sending it the
// outcome (it ends at once).
constexpr std::chrono::seconds kOriginalEndWait{30};

struct Options {
    bool quiet = false;
    std::optional<platform::ProcessId> copyOf;
    std::string installFolder;
    std::string original;
    std::string outcome;
};

Options Parse(const std::vector<std::string>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--copy-of" && hasValue) {
            const std::string& text = args[++i];
            platform::ProcessId pid = 0;
            if (std::from_chars(text.data(), text.data() + text.size(), pid).ec == std::errc()) options.copyOf = pid;
        } else if (arg == "--install-folder" && hasValue) {
            options.installFolder = args[++i];
        } else if (arg == "--original" && hasValue) {
            options.original = args[++i];
        } else if (arg == "--outcome" && hasValue) {
            options.outcome = args[++i];
        }
    }
    return options;
}

// The language the user last saw in the installer; the system's when none
// is stored or it cannot be read.
std::string StoredLanguage() {
    std::string language = ChosenLanguage();
    return language.empty() ? std::string(platform::UiLanguage()) : language;
}

bool SameFile(std::string_view a, std::string_view b) {
    auto fa = platform::FullPath(a);
    auto fb = platform::FullPath(b);
    return fa && fb && EqualFold(*fa, *fb);
}

// The copy takes over the original's own file: moved out of the install
// folder into the copy's folder when it can be (a running program's file
// can be renamed though not deleted), left in place otherwise; deleted
// either way once the original has ended.
class CopyHooks : public UninstallHooks {
public:
    CopyHooks(std::string original, std::string folder, Logger& log)
        : original_(std::move(original)), folder_(std::move(folder)), log_(log) {}

    std::optional<EntryName> TakeOver(std::string_view file) override {
        if (original_.empty() || !SameFile(file, original_)) return std::nullopt;
        const std::string aside = "original-" + winpath::Base(file);
        // Another program may hold the file for a moment (a scanner
        // reading it): waited for like any other file.
        if (!folder_.empty() && RetryWhileHeld([&] { return platform::RenameNoReplace(file, winpath::Join(folder_, aside)); },
                                               [&](const Error& held) { log_.Info("%s", WaitingText(held)); }))
            return EntryName{folder_, aside};
        return EntryName{winpath::Dir(file), winpath::Base(file)};
    }

    Result<void> DeleteAtRestart(std::string_view name) override { return uninstaller::DeleteAtRestart(name); }

private:
    std::string original_;
    std::string folder_;
    Logger& log_;
};

// Run in the original when no copy could be started: its own file is then
// deleted at the next restart.
class InPlaceHooks : public UninstallHooks {
public:
    std::optional<EntryName> TakeOver(std::string_view) override { return std::nullopt; }
    Result<void> DeleteAtRestart(std::string_view name) override { return uninstaller::DeleteAtRestart(name); }
};

void LogReport(Logger& log, const std::string& folder, const UninstallReport& report) {
    for (const std::string& note : report.Notes) log.Info("%s", note);
    for (const std::string& kept : report.KeptFolders) log.Info("kept %s: it holds other files", kept);
    for (const std::string& name : report.AtRestart) log.Info("deleted at the next restart: %s", name);
    for (const std::string& failure : report.Failures) log.Error("%s", failure);
    switch (report.Outcome) {
    case UninstallOutcome::Done: log.Info("uninstalled from %s", folder); break;
    case UninstallOutcome::RestartNeeded: log.Info("uninstalled from %s; a restart finishes the removal", folder); break;
    case UninstallOutcome::NotInstalled: log.Info("not installed in %s: %s", folder, report.Reason); break;
    case UninstallOutcome::Cancelled: log.Info("cancelled"); break;
    case UninstallOutcome::NotStopped: log.Error("failed to stop the product: %s", report.Reason); break;
    case UninstallOutcome::FilesRemain: log.Error("failed to uninstall %s completely", folder); break;
    }
}

void ShowFinal(const Texts& texts, const UninstallReport& report) {
    const bool warning = report.Outcome != UninstallOutcome::Done || !report.KeptFolders.empty();
    ShowMessage(texts.title, FinalMessage(texts, report), warning);
}

// Uninstalls in this process, as the copy or in place.
UninstallReport Work(std::string_view folder, UninstallHooks& hooks) {
    auto found = FindInstall(product::kKey, folder);
    if (!found) {
        UninstallReport report;
        report.Outcome = UninstallOutcome::NotInstalled;
        report.Reason = found.error().Message();
        return report;
    }
    return Uninstall(*found, hooks);
}

int RunCopy(const Options& options, Logger& log, const Texts& texts) {
    // Held from the start: the original waits for the outcome, so it is
    // still there, and the handle keeps naming it after it ends.
    auto original = platform::Process::Open(*options.copyOf);
    auto self = OwnProgram();
    const std::string privateFolder = self ? winpath::Dir(*self) : std::string();

    CopyHooks hooks(options.original, privateFolder, log);
    UninstallReport report = Work(options.installFolder, hooks);
    // The original ends with the status it is sent, before the deferred
    // work can be done: the status already counts what that work may leave.
    ScheduleDeferredInFolder(report, options.installFolder, hooks);
    const int status = ExitStatus(report.Outcome);
    if (auto sent = options.outcome.empty() ? Result<void>() : SendOutcome(options.outcome, status); !sent)
        log.Error("failed to send the outcome %d to the uninstaller: %v", status, sent.error());

    if (!report.Deferred.empty()) {
        if (original) {
            auto ended = original->WaitForExit(kOriginalEndWait);
            if (!ended || !*ended) log.Error("the uninstaller did not end in time");
        }
        FinishDeferred(report, hooks);
    }
    LogReport(log, options.installFolder, report);
    if (!privateFolder.empty()) RemovePrivateFolder(privateFolder);
    if (!options.quiet && report.Outcome != UninstallOutcome::Cancelled) ShowFinal(texts, report);
    return status;
}

int RunInPlace(const std::string& folder, const Options& options, Logger& log, const Texts& texts) {
    InPlaceHooks hooks;
    UninstallReport report = Work(folder, hooks);
    LogReport(log, folder, report);
    if (!options.quiet) ShowFinal(texts, report);
    return ExitStatus(report.Outcome);
}

int RunOriginal(const Options& options, Logger& log, const Texts& texts) {
    auto self = OwnProgram();
    if (!self) {
        log.Error("failed to find the uninstaller's own file: %v", self.error());
        if (!options.quiet) ShowMessage(texts.title, texts.failed, true);
        return kExitFilesRemain;
    }
    const std::string folder = winpath::Dir(*self);

    // What a killed install left here is put right first: the uninstall
    // then finds the install as it stands.
    RecoverInstall(product::kKey, folder, log, /*mayMoveFolder=*/false);
    PutBackLeftovers(folder, log);

    auto found = FindInstall(product::kKey, folder);
    if (!found) {
        log.Info("not installed in %s: %v", folder, found.error());
        if (!options.quiet) ShowMessage(texts.title, texts.notInstalled, true);
        return kExitNotInstalled;
    }
    if (!options.quiet && !AskYesNo(texts.title, texts.confirm)) {
        log.Info("cancelled");
        return kExitCancelled;
    }

    auto copy = MakePrivateCopy(*self, product::kUninstaller);
    if (!copy) {
        log.Error("failed to copy the uninstaller to the temporary folder: %v", copy.error());
        return RunInPlace(folder, options, log, texts);
    }
    const std::string privateFolder = winpath::Dir(copy->program);
    EnterFolder(privateFolder);
    std::vector<std::string> args;
    if (options.quiet) args.emplace_back("--quiet");
    for (std::string arg : {std::string("--copy-of"), std::to_string(CurrentProcessId()),
                            std::string("--install-folder"), folder, std::string("--original"), *self})
        args.push_back(std::move(arg));
    auto started = StartCopy(copy->program, args, privateFolder);
    copy->hold.reset();  // the copy runs from the folder it was checked in
    if (!started) {
        log.Error("failed to start the uninstaller's copy: %v", started.error());
        RemovePrivateFolder(privateFolder);
        return RunInPlace(folder, options, log, texts);
    }
    auto outcome = WaitForOutcome(*started);
    if (outcome) return *outcome;
    log.Error("the uninstaller's copy ended without an outcome: %v", outcome.error());
    if (!options.quiet) ShowMessage(texts.title, texts.failed, true);
    return kExitFilesRemain;
}

}  // namespace

std::string CommandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string line = "\"" + std::string(program) + "\"";
    for (const std::string& arg : args) {
        line += " \"";
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else {
                // Backslashes before a quote are doubled, and the quote escaped.
                if (c == '"') line.append(backslashes + 1, '\\');
                backslashes = 0;
            }
            line += c;
        }
        line.append(backslashes, '\\');  // doubled before the closing quote
        line += '"';
    }
    return line;
}

int ExitStatus(UninstallOutcome outcome) {
    switch (outcome) {
    case UninstallOutcome::Done: return kExitDone;
    case UninstallOutcome::RestartNeeded: return kExitRestartNeeded;
    case UninstallOutcome::NotInstalled: return kExitNotInstalled;
    case UninstallOutcome::Cancelled: return kExitCancelled;
    case UninstallOutcome::NotStopped: return kExitNotStopped;
    case UninstallOutcome::FilesRemain: return kExitFilesRemain;
    }
    return kExitFilesRemain;
}

int Run(const std::vector<std::string>& args) {
    const Options options = Parse(args);
    auto log = NewLogger(kLogName, LogLevel::Info);
    const Texts& texts = TextsFor(StoredLanguage());
    if (options.copyOf) return RunCopy(options, *log, texts);
    return RunOriginal(options, *log, texts);
}

}  // namespace lumora::uninstaller
