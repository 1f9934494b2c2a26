#pragma once
// What the backend may ask of the desktop shell: the `App` handle the
// service holds. Each shell backend (WebView2 window, WebKitGTK window,
// loopback HTTP host) implements it; tests use a recording double.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "installer/error.h"

namespace lumora::shell {

class App {
public:
    virtual ~App() = default;

    // Sends an event to the page. Returns at once; events reach the page in
    // the order they were sent. Safe to call from any thread.
    virtual void Emit(std::string_view name, const nlohmann::json& data) = 0;

    // Shows the system's folder picker (on the main thread) and waits until
    // it closes. The chosen folder's path, normalised (no trailing separator
    // except after a drive root); "cancelled by user" when cancelled.
    // Safe to call from any thread but the main one.
    virtual Result<std::string> SelectFolder(std::string_view title) = 0;
};

}  // namespace lumora::shell
