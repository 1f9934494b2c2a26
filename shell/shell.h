#pragma once
// The desktop web-view shell: one interface, one backend per OS
// (WebView2 on Windows, WebKitGTK on Linux). The loopback HTTP host
// (lumora-devhost) speaks the same bridge over HTTP.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::shell {

class Bridge;

struct Settings {
    std::string appName = "lumora-installer";
    int width = 520;   // device-independent pixels
    int height = 380;
    std::string startPath = "/";
    // For the native window that stands in for the page where the web view
    // cannot be had: the product's name in its texts, and the address its
    // user agreement link opens (the page's own).
    std::string productName;
    std::string agreementAddress;
    // The language the user last saw, as the settings store it ("zh", "tw",
    // "en"); "" when none is stored, so that the system's decides.
    std::string language;
};

class Application {
public:
    virtual ~Application() = default;

    // The backend of this OS. Creating it shows nothing yet.
    static std::unique_ptr<Application> Create(const Settings& settings);

    // Shows the system's folder picker (on the main thread) and waits until
    // it closes. The chosen folder's path, normalised (no trailing separator
    // except after a drive root); "cancelled by user" when cancelled.
    // Safe to call from any thread but the main one.
    virtual Result<std::string> SelectFolder(std::string_view title) = 0;

    // Opens the main window on the embedded page, connects the page to the
    // bridge and runs the event loop on the calling (main) thread until the
    // window closes or the page quits. Fails when the loop or the web view
    // cannot run; the window is then never shown.
    virtual Result<void> Run(Bridge& bridge) = 0;
};

}  // namespace lumora::shell
