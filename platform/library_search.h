#pragma once
// Where the system looks for the libraries a program loads. An elevated
// program may be started from a folder anyone can write to (Downloads):
// a library put beside it must never be loaded.

namespace lumora::platform {

// Whether the program shows windows or dialogs.
enum class WindowUse { Shown, None };

// From here on, libraries the process loads come from the system folder
// only, never from the program's folder, the current folder or PATH
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32 on Windows).
// For a program that shows windows, the user-interface libraries that
// windows, dialogs and the system's own libraries load later, some ignoring
// that rule (uxtheme.dll, msimg32.dll, dwmapi.dll, version.dll,
// comctl32.dll), are loaded here from the system folder, so that a later
// load by name finds them loaded; a program without windows is spared their
// cost (tens of milliseconds under Wine). Call it first thing in main,
// before any window exists. Nothing to do on the host.
void RestrictLibrarySearch(WindowUse windows = WindowUse::Shown);

}  // namespace lumora::platform
