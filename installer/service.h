#pragma once
// The backend service: the one object whose six public methods the page
// calls through the bridge, and the install sequence behind StartInstall.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "installer/error.h"

namespace lumora {

namespace shell {
class App;
}

// The install request of the page.
struct InstallOptions {
    std::string InstallPath;  // empty: the default folder
    bool AutoStart = false;
    bool CreateShortcut = false;
};

class InstallerService {
public:
    // The fixed waits of the install sequence. Only tests shorten them.
    struct Pauses {
        std::chrono::milliseconds afterBackup{1000};
        std::chrono::milliseconds beforeDone{1000};
    };

    InstallerService(shell::App* app, std::span<const std::byte> payload);
    // For tests: the same service with other pauses.
    InstallerService(shell::App* app, std::span<const std::byte> payload, Pauses pauses);

    shell::App* App;                      // borrowed; events and the folder picker
    std::span<const std::byte> Payload;   // the embedded archive, read in place

    std::string GetBestInstallPath();
    Result<std::string> GetLanguage();
    Result<void> SetLanguage(const std::string& language);
    Result<std::string> SelectInstallDir();
    void StartInstall(const InstallOptions& options);
    Result<void> LaunchApp();

private:
    void updateProgress(int progress, const std::string& err);

    Pauses pauses_;
};

}  // namespace lumora
