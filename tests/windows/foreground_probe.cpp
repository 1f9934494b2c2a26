// foreground_probe: prints the title of the desktop's foreground window as
// Windows (here Wine) keeps it, in UTF-8, for a test to tell which window
// was brought to the front where no window manager moves the X focus.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
    wchar_t title[512] = {};
    if (HWND window = GetForegroundWindow()) GetWindowTextW(window, title, 512);
    const std::wstring text(title);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    std::printf("%s\n", out.c_str());
    return 0;
}
