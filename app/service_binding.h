#pragma once
// The application layer: joins the engine's InstallerService to the generic
// shell. It binds the service's seven page-facing methods on the bridge,
// decodes their arguments, turns progress into the "install:progress" event
// and lends the service the shell's folder picker. The installer and the dev
// host both build their backend with it, so they serve the same calls.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "installer/service.h"
#include "shell/bridge.h"

namespace lumora::app {

// Shows the system's folder picker and waits for the choice.
using FolderPickerFn = std::function<Result<std::string>(std::string_view title)>;

// Decodes the page's install request: members matched to fields ignoring
// letter case, an exact spelling preferred over a folded one, later members
// winning among equals; unknown members ignored; missing or null members
// empty or false.
Result<InstallOptions> DecodeInstallOptions(const shell::Json& value);

// The service, hosted by the bridge: it owns the InstallerService and binds
// its methods on `bridge` when constructed. Lives as long as the bridge.
class ServiceBinding final : public ServiceHost {
public:
    ServiceBinding(shell::Bridge& bridge, FolderPickerFn picker, std::span<const std::byte> payload,
                   InstallerService::Pauses pauses = {});
    ServiceBinding(const ServiceBinding&) = delete;
    ServiceBinding& operator=(const ServiceBinding&) = delete;

    InstallerService& Service() { return service_; }

    void OnProgress(int progress, std::string_view err, const InstallFailure* failure) override;
    void OnWait(int progress, const InstallWait* wait) override;
    Result<std::string> PickFolder(std::string_view title) override;

private:
    shell::Bridge& bridge_;
    FolderPickerFn picker_;
    InstallerService service_;
};

}  // namespace lumora::app
