// The window station's visibility, a named memory section per session that
// holds the first copy's process ID, and the first copy's window.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/session.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

// The full name of a process's program file, or "" when it cannot be had.
std::wstring ProgramOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return L"";
    wchar_t buffer[MAX_PATH * 4] = {};
    DWORD size = static_cast<DWORD>(std::size(buffer));
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    return ok ? std::wstring(buffer, size) : std::wstring();
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool HasVisibleDesktop() {
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

InstanceClaim& InstanceClaim::Claim(std::string_view name) {
    static InstanceClaim claim;
    // One section per session ("Local\"); it lives as long as a copy holds it.
    const std::wstring section = L"Local\\" + Widen(name) + L".instance";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), section.c_str());
    if (!mapping) return claim;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* shared = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(DWORD)));
    if (!shared) {
        CloseHandle(mapping);
        return claim;
    }
    claim.handle_ = reinterpret_cast<std::intptr_t>(mapping);  // held until the process ends
    if (!existed) {
        InterlockedExchange(const_cast<LONG*>(shared), static_cast<LONG>(GetCurrentProcessId()));
        return claim;
    }
    // The first copy writes its ID right after making the section.
    DWORD other = 0;
    for (int i = 0; i < 100 && other == 0; ++i) {
        other = static_cast<DWORD>(InterlockedCompareExchange(const_cast<LONG*>(shared), 0, 0));
        if (other == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    wchar_t self[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (other != 0 && other != GetCurrentProcessId() && SameText(ProgramOf(other), std::wstring(self, length)))
        claim.other_ = other;
    return claim;
}

bool BringWindowForward(uint32_t pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}

}  // namespace lumora::platform
