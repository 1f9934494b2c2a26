// hidden_station_run <program> [arguments...]: runs the program on a window
// station of its own that is not visible (as a service or a deployment tool
// runs programs), with this program's standard handles, waits for it and
// ends with its exit status (255 when it cannot be started or does not end
// within a minute).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 255;
    HWINSTA station = CreateWindowStationW(L"lumora-hidden-test", 0, WINSTA_ALL_ACCESS, nullptr);
    if (!station) return 255;
    HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) return 255;
    HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
    if (!desktop) return 255;

    std::wstring line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.lpDesktop = const_cast<wchar_t*>(L"lumora-hidden-test\\Default");
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
        return 255;
    DWORD status = 255;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
