#include <windows.h>

#include <string>

#include "platform/library_search.h"

namespace lumora::platform {

namespace {

// Libraries that the program's windows and dialogs bring in, and that
// Windows' own libraries load later by name, some with their own search
// (Wine's uxtheme.dll takes msimg32.dll from beside the program).
constexpr const wchar_t* kUiLibraries[] = {L"uxtheme.dll", L"msimg32.dll", L"dwmapi.dll", L"version.dll"};

}  // namespace

void RestrictLibrarySearch(WindowUse windows) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (windows == WindowUse::None) return;

    // Loaded now by full path from the system folder, before any window
    // exists, they stay loaded: a later load by name finds them in the
    // process and never looks beside the program.
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        for (const wchar_t* name : kUiLibraries) {
            const std::wstring path = std::wstring(system, n) + L"\\" + name;
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
    }
    // The common controls: the manifest's version 6 from the system's
    // side-by-side store, which the activation context names for
    // "comctl32.dll"; failing that, the system folder's. Never the
    // program's folder.
    LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace lumora::platform
