#include "installer/service.h"

#include <thread>
#include <vector>

#include "installer/config.h"
#include "installer/extract.h"
#include "installer/launch.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/registry.h"
#include "installer/rollback.h"
#include "installer/running.h"
#include "installer/shortcut.h"

namespace lumora {

namespace {

constexpr std::string_view kFolderPickerTitle = "选择安装目录";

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

void InstallerService::updateProgress(int progress, const std::string& err) {
    if (Host) Host->OnProgress(progress, err);
}

void InstallerService::StartInstall(const InstallOptions& options) {
    auto log = NewLogger(product::kInstallerLogName, LogLevel::Info);

    const std::string installFolder = options.InstallPath.empty() ? GetBestInstallPath() : options.InstallPath;
    updateProgress(10, "");

    const std::string mainProgram(product::kMainProgram);
    if (IsProcessRunning(mainProgram)) {
        if (auto killed = KillProcess(mainProgram); !killed) {
            log->Error("failed to kill running process: %v", killed.error());
            updateProgress(0, "killError");
            return;
        }
    }
    updateProgress(30, "");

    // Only a folder that holds nothing but the product's own files is set
    // aside (and later deleted); any other folder is installed into in place.
    const std::vector<std::string> productEntries = ArchiveEntryNames(Payload).value_or(std::vector<std::string>{});
    const std::string backupName = BackupInstallDir(installFolder, productEntries);
    std::this_thread::sleep_for(pauses_.afterBackup);
    updateProgress(40, "");

    auto extracted = ExtractWithProgress(Payload, installFolder);
    updateProgress(60, "");
    if (!extracted) {
        log->Error("failed to extract payload: %v", extracted.error());
        RestoreBackup(backupName, installFolder);
        updateProgress(0, "error");
        return;
    }
    CommitInstall(backupName);
    log->Info("installed to %s", installFolder);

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
    if (auto written = WriteUninstallRegistry(product::kKey, info); !written) {
        log->Error("failed to write uninstall registry: %v", written.error());
        updateProgress(0, "error");
        return;
    }
    updateProgress(70, "");

    if (options.CreateShortcut) {
        CreateDesktopShortcut(product::kKey, mainProgramPath);
        updateProgress(80, "");
    }
    if (options.AutoStart) EnableAutoStart(product::kKey, mainProgramPath);
    updateProgress(90, "");
    std::this_thread::sleep_for(pauses_.beforeDone);
    updateProgress(100, "");
}

}  // namespace lumora
