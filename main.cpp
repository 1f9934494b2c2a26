// Entry point of the Lumora installer: the shell's application over the
// embedded page, the one backend service, the bridge between them, the main
// window and its event loop. Command-line arguments are ignored.
#include <memory>
#include <string>

#include "installer/error.h"
#include "installer/service.h"
#include "resources.h"
#include "shell/bridge.h"
#include "shell/exit.h"
#include "shell/shell.h"


int main() {
    using namespace lumora;

    // The page file server works over the tree embedded in this program
    // (shell::ServePage); the shell serves every page request through it.

    // The application, the service and the bridge live as long as the process:
    // a call still running when the window closes (an install) keeps using
    // them until the process ends, which does not wait for it.
    shell::Application* app = shell::Application::Create(shell::Settings{}).release();
    auto* service = new InstallerService(app, EmbeddedPayload());
    auto* bridge = new shell::Bridge(*service);

    if (Result<void> ran = app->Run(*bridge); !ran) {
        shell::ReportFailure(ran.error().Message());
        shell::EndProcess(1);
    }
    shell::EndProcess(0);
}
