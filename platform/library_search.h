#pragma once
// Where the system looks for the libraries a program loads. An elevated
// program may be started from a folder anyone can write to (Downloads):
// a library put beside it must never be loaded.

namespace lumora::platform {

// From here on, libraries the process loads come from the system folder
// only, never from the program's folder, the current folder or PATH
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32 on Windows).
// Call it first thing in main. Nothing to do on the host.
void RestrictLibrarySearch();

}  // namespace lumora::platform
