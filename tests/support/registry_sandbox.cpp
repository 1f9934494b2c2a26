/*
 * Creates two private keys below HKEY_CURRENT_USER and maps the machine and user hives onto them
 * for this process; destruction lifts the mapping and deletes the keys. root_ carries their common
 * path from the constructor to the destructor. Outside Windows both do nothing.
 */
#include "tests/support/registry_sandbox.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#endif

namespace lumora::testing {

#ifdef _WIN32

namespace {

HKEY CreatePrivate(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create a private registry key");
    return key;
}

}  // namespace

ScopedRegistry::ScopedRegistry() {
    // The process id separates programs running at once, and the counter separates two objects
    // made within the same tick.
    static std::atomic<unsigned> counter{0};
    wchar_t name[96];
    swprintf(name, 96, L"Software\\LumoraTests\\%lu-%llu-%u", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()), counter++);
    root_ = name;
    // Both private roots exist before either hive is redirected.
    HKEY machine = CreatePrivate(root_ + L"\\HKLM");
    HKEY user = CreatePrivate(root_ + L"\\HKCU");
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
    RegOverridePredefKey(HKEY_CURRENT_USER, user);
    // The system keeps its own reference to an override key, so these handles can go at once.
    RegCloseKey(machine);
    RegCloseKey(user);
}

ScopedRegistry::~ScopedRegistry() {
    // The overrides must go first: root_ is a path in the real user hive, which the deletes reach
    // only once HKEY_CURRENT_USER is no longer redirected.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, root_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\LumoraTests");  // fails while other tests use it
}

#else

ScopedRegistry::ScopedRegistry() = default;
ScopedRegistry::~ScopedRegistry() = default;

#endif

}  // namespace lumora::testing
