#pragma once
// The simple window: the page's form, progress and outcome as one native
// dialog, for machines where the web view cannot be had. It is another face
// on the same backend, a client of the bridge like the page: it calls the
// bound methods by name (GetBestInstallPath, SelectInstallDir, SetLanguage,
// StartInstall, OpenLog, LaunchApp) and follows the "install:progress"
// events, so the install is the page's own. Its texts are the page's
// (page_texts.h) and, where the page has none, the notice's
// (webview2_notice_windows.h).

#include <memory>

#include "shell/page_texts.h"

namespace lumora::shell {

class Bridge;
class UiQueue;
struct Settings;

// The language the user last saw (Settings::language), else the system's UI
// language.
Language PageLanguage(const Settings& settings);

// Shows the window on the calling thread, in `language`, and returns when it
// closes: true when an install succeeded (whether or not the product was
// started), false when the user closed it without installing. While it is
// open, `queue` carries work to this thread: bridge replies and events, and
// the folder picker that another thread asks for (Application::SelectFolder).
bool RunNativeFace(Bridge& bridge, const Settings& settings, const std::shared_ptr<UiQueue>& queue,
                   Language language);

}  // namespace lumora::shell
