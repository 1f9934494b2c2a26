#include "installer/earlier_install.h"

#include <optional>
#include <string>

#include "installer/logger.h"
#include "installer/uninstall.h"

namespace lumora {

namespace {

// The installer schedules nothing for a restart and takes nothing over:
// what cannot go at once stays, and is logged.
class InstallerHooks : public UninstallHooks {
public:
    std::optional<EntryName> TakeOver(std::string_view) override { return std::nullopt; }
    Result<void> DeleteAtRestart(std::string_view name) override {
        return Fail("failed to remove " + std::string(name) + ": it stays");
    }
};

}  // namespace

void RemoveEarlierInstall(std::string_view productKey, std::string_view earlierFolder, std::string_view installFolder,
                          Logger& log) {
    if (earlierFolder.empty() || SameFolder(earlierFolder, installFolder)) return;
    auto earlier = ReadInstall(productKey, earlierFolder);
    if (!earlier) {
        log.Info("left %s alone: %v", earlierFolder, earlier.error());
        return;
    }
    InstallerHooks hooks;
    const UninstallReport report = RemoveSuperseded(*earlier, hooks);
    for (const std::string& note : report.Notes) log.Info("%s", note);
    for (const std::string& kept : report.KeptFolders) log.Info("kept %s: it holds other files", kept);
    switch (report.Outcome) {
        case UninstallOutcome::NotStopped:
            log.Error("failed to remove the earlier install in %s: %s", earlier->Folder, report.Reason);
            break;
        case UninstallOutcome::Done:
            log.Info("removed the earlier install in %s", earlier->Folder);
            break;
        default:
            for (const std::string& failure : report.Failures) log.Error("%s", failure);
            log.Error("failed to remove the earlier install in %s completely", earlier->Folder);
            break;
    }
}

}  // namespace lumora
