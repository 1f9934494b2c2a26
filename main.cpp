// Entry point of the Lumora installer: the shell's application over the
// embedded page, the one backend service, the bridge between them, the main
// window and its event loop. Command-line arguments are ignored.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "installer/error.h"
#include "installer/service.h"
#include "resources.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace {

// One line on standard error: the local date and time, a blank, the text.
void ReportFailure(const std::string& text) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", local);
    std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

// Ends the process at once. A call may still be running on its own thread
// (an install, when the window closed meanwhile); ending does not wait for
// it, and tearing down static objects under it would be unsafe.
[[noreturn]] void End(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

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
        ReportFailure(ran.error().Message());
        End(1);
    }
    End(0);
}
