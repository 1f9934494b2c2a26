#include <windows.h>

#include <cwchar>

#include "platform/oserror.h"
#include "platform/shell_folders.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

// FOLDERID_Desktop
constexpr GUID kFolderIdDesktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};

// The longest folder path taken from the shell, in UTF-16 units.
constexpr size_t kMaxPathUnits = 65536;

using GetKnownFolderPathFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using TaskMemFreeFn = void(WINAPI*)(LPVOID);

// GetProcAddress's result as the function it is (through the generic
// function type, which converts to any other without a warning).
template <class Fn>
Fn Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct ShellFunctions {
    GetKnownFolderPathFn getKnownFolderPath = nullptr;
    TaskMemFreeFn taskMemFree = nullptr;
    DWORD loadError = ERROR_SUCCESS;
};

// shell32 and ole32, loaded on first use and kept for the life of the
// process.
const ShellFunctions& Functions() {
    static const ShellFunctions functions = [] {
        ShellFunctions f;
        HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        HMODULE ole32 = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!shell32 || !ole32) {
            f.loadError = GetLastError();
            return f;
        }
        f.getKnownFolderPath = Entry<GetKnownFolderPathFn>(shell32, "SHGetKnownFolderPath");
        f.taskMemFree = Entry<TaskMemFreeFn>(ole32, "CoTaskMemFree");
        if (!f.getKnownFolderPath || !f.taskMemFree) f.loadError = GetLastError();
        return f;
    }();
    return functions;
}

// A string the shell allocated, freed with CoTaskMemFree.
class TaskString {
public:
    explicit TaskString(TaskMemFreeFn free) : free_(free) {}
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() {
        if (p_) free_(p_);
    }
    PWSTR* out() { return &p_; }
    PCWSTR get() const { return p_; }

private:
    TaskMemFreeFn free_;
    PWSTR p_ = nullptr;
};

}  // namespace

Result<std::string> DesktopFolder() {
    const ShellFunctions& f = Functions();
    if (f.loadError != ERROR_SUCCESS) return SystemFailure(f.loadError);
    // The shell may hand out a string even on failure; it is freed either way.
    TaskString path(f.taskMemFree);
    const HRESULT hr = f.getKnownFolderPath(kFolderIdDesktop, 0, nullptr, path.out());
    if (FAILED(hr)) return SystemFailure(static_cast<SystemCode>(hr));
    if (!path.get()) return std::string();
    return Narrow(std::wstring_view(path.get(), wcsnlen(path.get(), kMaxPathUnits)));
}

}  // namespace lumora::platform
