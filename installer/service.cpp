#include "installer/service.h"

#include <optional>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/config.h"
#include "installer/earlier_install.h"
#include "installer/extract.h"
#include "installer/install_path.h"
#include "installer/install_record.h"
#include "installer/install_steps.h"
#include "installer/journal.h"
#include "installer/launch.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/registry.h"
#include "installer/retry.h"
#include "installer/rollback.h"
#include "installer/shortcut.h"
#include "installer/uninstall.h"
#include "installer/user_files.h"
#include "installer/work_item.h"
#include "installer/zipreader.h"
#include "platform/file_holders.h"
#include "platform/fs.h"
#include "platform/shell_open.h"

namespace lumora {

namespace {

constexpr std::string_view kFolderPickerTitle = "选择安装目录";

// The page's marker for a failed install: decided here and nowhere else.
std::string PageCode(FailureKind kind) { return kind == FailureKind::ProductRunning ? "killError" : "error"; }

// The bytes the payload's files take once unpacked.
uint64_t UnpackedSize(std::span<const std::byte> payload) {
    uint64_t total = 0;
    if (auto archive = zip::Archive::Open(payload))
        for (const zip::Entry& entry : archive->Entries()) total += entry.size;
    return total;
}

}  // namespace

InstallerService::InstallerService(ServiceHost* host, std::span<const std::byte> payload)
    : InstallerService(host, payload, Pauses{}) {}

InstallerService::InstallerService(ServiceHost* host, std::span<const std::byte> payload, Pauses pauses)
    : Host(host), Payload(payload), pauses_(pauses) {}

std::string InstallerService::GetBestInstallPath() { return BestInstallPath(); }

Result<std::string> InstallerService::GetLanguage() { return ReadLanguage(); }

Result<void> InstallerService::SetLanguage(const std::string& language) { return WriteLanguage(language); }

Result<std::string> InstallerService::SelectInstallDir() {
    if (!Host) return Fail("no shell to show the folder picker");
    return Host->PickFolder(kFolderPickerTitle);
}

Result<void> InstallerService::LaunchApp() { return Launch(product::kKey, product::kMainProgram); }

Result<void> InstallerService::OpenLog(std::string* unopened) {
    // The logs folder belongs to the user: reached without following a link,
    // and the file handed on only while it is a plain file.
    const std::string file = TodaysLogFile(product::kInstallerLogName);
    auto logs = userfiles::OpenLogs(/*create=*/false);
    if (!logs) return Fail(Sprintf("there is no installer log of today: %s", file));
    switch (logs->Query(winpath::Base(file))) {
        case platform::EntryKind::File:
            break;
        case platform::EntryKind::Missing:
            return Fail(Sprintf("there is no installer log of today: %s", file));
        default:
            return Fail(Sprintf("the installer log %s is not a plain file", file));
    }
    // The viewer the user chose for the file type is the user's own program:
    // it runs as the desktop's user, never with the installer's rights. Where
    // the desktop shell cannot open it, the page shows the log's name instead.
    auto opened = platform::OpenUnelevated(file, logs->Name());
    if (opened) return {};
    NewLogger(product::kInstallerLogName, LogLevel::Info)->Error("did not open %s: %v", file, opened.error());
    if (unopened) *unopened = file;
    return Fail(Sprintf("the installer log is %s (it could not be opened: %v)", file, opened.error()));
}

void InstallerService::updateProgress(int progress, const std::string& err, const InstallFailure* failure) {
    progress_ = progress;
    if (Host) Host->OnProgress(progress, err, failure);
}

void InstallerService::reportWait(const InstallWait* wait) {
    if (Host) Host->OnWait(progress_, wait);
}

Result<void> InstallerService::StartInstall(const InstallOptions& options) {
    // Two installs at once would undo each other's work.
    std::unique_lock running(installing_, std::try_to_lock);
    if (!running.owns_lock()) return Fail("failed to start the install: another install is running");
    runInstall(options);
    return {};
}

void InstallerService::runInstall(const InstallOptions& options) {
    auto log = NewLogger(product::kInstallerLogName, LogLevel::Info);
    // A file another program holds is waited for a while: the user is told
    // which, and by whom.
    const WaitWatch watch([this](const Error* held) {
        if (!held) return reportWait(nullptr);
        const InstallWait wait{WaitKind::FilesInUse, held->Subject(), platform::ProgramsHolding(held->Subject())};
        reportWait(&wait);
    });
    std::optional<ShortcutWarmUp> shellReady;
    if (options.CreateShortcut) shellReady.emplace();

    const std::string installFolder = options.InstallPath.empty() ? GetBestInstallPath() : options.InstallPath;
    const std::string earlierFolder = GetInstallPath(product::kKey);
    updateProgress(10, "");

    // Every step records what it changed; the first failure undoes the steps
    // run so far, in reverse order, and ends the install.
    WorkItemList steps;
    auto failed = [&](const InstallError& error) {
        const InstallFailure failure =
            DescribeFailure(error.Kind, error.Cause, error.Program, installFolder, UnpackedSize(Payload));
        log->Error("%v%s", error.Cause, FailureDetails(failure));
        updateProgress(0, PageCode(error.Kind), &failure);
    };
    const std::string mainProgram(product::kMainProgram);
    std::vector<std::string> productEntries = ArchiveEntryNames(Payload).value_or(std::vector<std::string>{});
    if (auto done = steps.Run(CheckInstallFolder(installFolder, productEntries)); !done) return failed(done.error());
    if (auto done = steps.Run(RefuseLinks(installFolder)); !done) return failed(done.error());
    auto closing = [this](const InstallWait* wait) { reportWait(wait); };
    if (auto done = steps.Run(StopProduct(mainProgram, *log, closing)); !done) return failed(done.error());
    updateProgress(30, "");

    // What a kill left of an earlier install is put right first.
    RecoverInstall(product::kKey, installFolder, *log);
    if (!earlierFolder.empty() && !SameFolder(earlierFolder, installFolder))
        RecoverInstall(product::kKey, earlierFolder, *log);
    if (auto done = steps.Run(RemoveLeftovers(installFolder, *log)); !done) return failed(done.error());
    // A folder that holds nothing but the product's own files (or none) gets
    // a whole new tree, unpacked beside it and swapped in, so that the
    // earlier install stays whole until then; any other folder is installed
    // into in place, file by file.
    const bool beside = winpath::Dir(winpath::Clean(installFolder)) != winpath::Clean(installFolder) &&
                        (platform::QueryPath(installFolder) == platform::PathState::Missing ||
                         HoldsOnlyProduct(installFolder, productEntries));
    std::this_thread::sleep_for(pauses_.afterBackup);
    updateProgress(40, "");

    auto unpack = beside ? std::make_unique<UnpackPayload>(Payload, installFolder, *log, UnpackPayload::Beside{})
                         : std::make_unique<UnpackPayload>(Payload, installFolder, *log);
    const UnpackPayload& unpacked = *unpack;
    auto extracted = steps.Run(std::move(unpack));
    updateProgress(60, "");
    if (!extracted) return failed(extracted.error());

    InstallRecord record;
    record.Product = product::kKey;
    record.Version = product::kDisplayVersion;
    record.InstallLocation = installFolder;
    for (const UnpackedFile& file : unpacked.Files()) record.Files.push_back({file.Path, file.Size, file.Crc32});
    record.Folders = unpacked.CreatedFolders();
    // As asked for; written again below with what was made.
    if (options.CreateShortcut) record.Shortcut = ShortcutFile(product::kKey);
    record.AutoStart = options.AutoStart;
    const InstallRecord asked = record;
    if (auto done = steps.Run(WriteRecord(beside ? NewTreeName(installFolder) : installFolder, std::move(record), *log));
        !done)
        return failed(done.error());

    // Plain concatenation: the folder text is used exactly as given.
    const std::string mainProgramPath = installFolder + "\\" + mainProgram;
    const std::string uninstallerPath = installFolder + "\\" + std::string(product::kUninstaller);
    RegistryInfo info;
    info.DisplayName = product::kDisplayName;
    info.Publisher = product::kPublisher;
    info.DisplayVersion = product::kDisplayVersion;
    info.InstallLocation = installFolder;
    info.UninstallString = "\"" + uninstallerPath + "\"";
    info.EstimatedSize = product::kEstimatedSizeKB;
    info.URLInfoAbout = product::kSiteUrl;
    info.URLUpdateInfo = product::kSiteUrl;
    info.DisplayIcon = "\"" + mainProgramPath + "\"";
    // What is swapped in and registered is checked as it now stands.
    if (beside) {
        if (auto done = steps.Run(CheckFolderStands(NewTreeName(installFolder), /*made=*/true)); !done)
            return failed(done.error());
        if (auto done = steps.Run(SwapIntoPlace(std::string(product::kKey), info, *log)); !done)
            return failed(done.error());
    }
    if (auto done = steps.Run(CheckFolderStands(installFolder, /*made=*/beside)); !done) return failed(done.error());
    if (auto done = steps.Run(RegisterProduct(std::string(product::kKey), std::move(info), *log)); !done)
        return failed(done.error());

    // The install stands: only now do the earlier folder and the replaced
    // files go.
    steps.Commit();
    log->Info("installed to %s", installFolder);
    // One install per product: one the key named elsewhere goes.
    RemoveEarlierInstall(product::kKey, earlierFolder, installFolder, *log);
    updateProgress(70, "");

    std::string shortcut;
    if (options.CreateShortcut) {
        CreateDesktopShortcut(product::kKey, mainProgramPath);
        shortcut = MadeShortcut(product::kKey);
        shellReady.reset();
        updateProgress(80, "");
    }
    bool autoStart = false;
    if (options.AutoStart) {
        EnableAutoStart(product::kKey, mainProgramPath);
        autoStart = AutoStartNames(product::kKey, mainProgramPath);
    }
    if (shortcut != asked.Shortcut || autoStart != asked.AutoStart)
        UpdateRecord(installFolder, shortcut, autoStart, *log);
    updateProgress(90, "");
    std::this_thread::sleep_for(pauses_.beforeDone);
    updateProgress(100, "");
}

}  // namespace lumora
