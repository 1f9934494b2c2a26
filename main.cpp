// Entry point of the Lumora installer: the shell's application over the
// embedded page, the bridge, the backend service bound to it, the main
// window and its event loop. Command-line arguments are ignored.
#include <string>
#include <string_view>

#include "app/service_binding.h"
#include "base/error.h"
#include "installer/config.h"
#include "installer/product.h"
#include "platform/library_search.h"
#include "resources.h"
#include "shell/bridge.h"
#include "shell/exit.h"
#include "shell/shell.h"
#include "shell/start.h"

int main() {
    // Before anything can load a library: none from the folder the
    // installer was started from (a download folder anyone may write to).
    lumora::platform::RestrictLibrarySearch();
    using namespace lumora;

    // The application, the bridge and the service live as long as the
    // process: a call still running when the window closes (an install) keeps
    // using them until the process ends, which does not wait for it.
    shell::Settings settings;
    settings.appName = product::kShellAppName;
    settings.productName = product::kDisplayName;
    settings.agreementAddress = product::AgreementAddress();
    settings.language = ChosenLanguage();
    // No one to see the window, or another copy already shows it.
    if (auto status = shell::CheckStart(settings.appName)) shell::EndProcess(*status);
    shell::Application* shellApp = shell::Application::Create(settings).release();
    auto* bridge = new shell::Bridge;
    new app::ServiceBinding(
        *bridge, [shellApp](std::string_view title) { return shellApp->SelectFolder(title); }, EmbeddedPayload());

    if (Result<void> ran = shellApp->Run(*bridge); !ran) {
        shell::ReportFailure(ran.error().Message());
        shell::EndProcess(1);
    }
    shell::EndProcess(0);
}
