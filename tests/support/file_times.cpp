/*
 * Stamps a chosen modification time on a file or folder, and tells Wine from Windows. On Windows
 * the time becomes a FILETIME set through an open handle; elsewhere the standard library sets it.
 * Either way a failure throws filesystem_error.
 */
#include "tests/support/file_times.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumora::testing {

#ifdef _WIN32

namespace {

FILETIME ToFileTime(clock::TimePoint t) {
    constexpr long long kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns units since 1601
    // Nanoseconds become 100 ns ticks, then shift to the 1601 epoch: one second after 1970 is
    // 10000000 ticks, giving 116444736010000000.
    const unsigned long long ticks = static_cast<unsigned long long>(t.time_since_epoch().count() / 100 + kUnixEpoch);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

void SetModified(const std::filesystem::path& path, clock::TimePoint t) {
    // Backup semantics open folders as well as files.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::filesystem::filesystem_error("open for SetFileTime", path,
                                                std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    const FILETIME ft = ToFileTime(t);
    const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    // Saved before CloseHandle, which may overwrite the thread's last error.
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok)
        throw std::filesystem::filesystem_error("SetFileTime", path,
                                                std::error_code(static_cast<int>(err), std::system_category()));
}

bool UnderWine() {
    // Wine's own ntdll exports wine_get_version; the one in Windows does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#else

void SetModified(const std::filesystem::path& path, clock::TimePoint t) {
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

bool UnderWine() { return false; }

#endif

}  // namespace lumora::testing
