#include "tests/support/links.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace lumora::testing {

#ifdef _WIN32
namespace {

using UnixNameFn = char*(__cdecl*)(const wchar_t*);

UnixNameFn UnixName() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<UnixNameFn>(
                        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                  : nullptr;
}

// The Unix name of a Windows path under Wine, or "".
std::string UnixPath(const std::filesystem::path& path) {
    const UnixNameFn fn = UnixName();
    if (!fn) return {};
    char* name = fn(std::filesystem::absolute(path).wstring().c_str());
    if (!name) return {};
    std::string out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring Quoted(const std::string& text) { return L"\"" + std::wstring(text.begin(), text.end()) + L"\""; }

// Runs a Unix program by Wine's leave to start one; true when it ran.
bool RunUnix(const wchar_t* program, std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

bool ScopedLinks::Supported() { return UnixName() != nullptr; }

bool ScopedLinks::Make(const std::filesystem::path& target, const std::filesystem::path& link) {
    const std::string unixTarget = UnixPath(target);
    const std::string unixLink = UnixPath(link);
    if (unixTarget.empty() || unixLink.empty()) return false;
    if (!RunUnix(L"Z:\\bin\\ln", L"ln -s " + Quoted(unixTarget) + L" " + Quoted(unixLink))) return false;
    made_.push_back(link);
    return true;
}

ScopedLinks::~ScopedLinks() {
    for (const auto& link : made_) {
        const std::string unixLink = UnixPath(link);
        if (!unixLink.empty()) RunUnix(L"Z:\\bin\\rm", L"rm -f " + Quoted(unixLink));
    }
}

#else

bool ScopedLinks::Supported() { return true; }

bool ScopedLinks::Make(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec) return false;
    made_.push_back(link);
    return true;
}

ScopedLinks::~ScopedLinks() {
    std::error_code ec;
    for (const auto& link : made_) std::filesystem::remove(link, ec);
}

#endif

}  // namespace lumora::testing
