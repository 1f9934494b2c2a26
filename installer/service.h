#pragma once
// The backend service: the one object whose public methods the page
// calls (the application layer binds them), and the install sequence behind
// StartInstall. It reaches its host only through ServiceHost.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "installer/failure.h"

namespace lumora {

// What the service needs from whoever hosts it: somewhere to report
// progress, and the system's folder picker.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    // One progress report of the install sequence: a value from 0 to 100 and
    // "" or a failure marker ("killError", "error"); with a marker, `failure`
    // says why (else it is null). Must not block.
    virtual void OnProgress(int progress, std::string_view err, const InstallFailure* failure) = 0;

    // The install is waiting (a wait) or has stopped waiting (null), while
    // the progress stays at `progress`. Must not block.
    virtual void OnWait(int progress, const InstallWait* wait) = 0;

    // Shows the folder picker and waits until it closes: the chosen folder,
    // or "cancelled by user". Never called on the host's main thread.
    virtual Result<std::string> PickFolder(std::string_view title) = 0;
};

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

    InstallerService(ServiceHost* host, std::span<const std::byte> payload);
    // For tests: the same service with other pauses.
    InstallerService(ServiceHost* host, std::span<const std::byte> payload, Pauses pauses);

    ServiceHost* Host;                    // borrowed; progress and the folder picker
    std::span<const std::byte> Payload;   // the embedded archive, read in place

    std::string GetBestInstallPath();
    Result<std::string> GetLanguage();
    Result<void> SetLanguage(const std::string& language);
    Result<std::string> SelectInstallDir();
    // Runs the install sequence; its outcome travels as progress events.
    // Fails, touching nothing, only while another install of this service
    // runs (a second request from the page).
    Result<void> StartInstall(const InstallOptions& options);
    Result<void> LaunchApp();
    // Opens today's installer log with the desktop user's viewer; fails,
    // naming the file, when there is no such file or no desktop shell to
    // open it; in the latter case `unopened` (when given) gets the log's
    // name: the file is there, for the user to open by hand.
    Result<void> OpenLog(std::string* unopened = nullptr);

private:
    void runInstall(const InstallOptions& options);
    void updateProgress(int progress, const std::string& err, const InstallFailure* failure = nullptr);
    // Tells the host what the install waits for now (null: nothing), at the
    // progress last reported.
    void reportWait(const InstallWait* wait);

    Pauses pauses_;
    std::mutex installing_;  // held for the whole of an install
    int progress_ = 0;  // the value last reported to the host
};

}  // namespace lumora
