#include <windows.h>

#include "platform/oserror.h"
#include "platform/registry.h"
#include "platform/wintext.h"

namespace lumora::platform {

struct RegKey::Impl {
    HKEY key = nullptr;
    // The null check matters when opening failed: Create and Open then drop an Impl whose key was
    // never set.
    ~Impl() {
        if (key) RegCloseKey(key);
    }
};

namespace {

HKEY RootKey(RegRoot root) { return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::unexpected<Error> SystemError(LSTATUS status) {
    return SystemFailure(static_cast<SystemCode>(status));
}

}  // namespace

RegKey::RegKey() = default;
RegKey::RegKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegKey::RegKey(RegKey&& other) noexcept = default;
RegKey& RegKey::operator=(RegKey&& other) noexcept = default;
RegKey::~RegKey() = default;

// False after Close, and for a moved-from key, whose impl_ is null.
bool RegKey::IsOpen() const { return impl_ && impl_->key; }
void RegKey::Close() { impl_.reset(); }

Result<RegKey> RegKey::Create(RegRoot root, std::string_view path, uint32_t access) {
    auto impl = std::make_unique<Impl>();
    const std::wstring wpath = Widen(path);
    // Opens the key if it already exists. KEY_WOW64_64KEY picks the 64-bit view even in a 32-bit
    // process; Open and DeleteKeyTree pass it too, so they all see the same keys.
    const LSTATUS status = RegCreateKeyExW(RootKey(root), wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           access | KEY_WOW64_64KEY, nullptr, &impl->key, nullptr);
    if (status != ERROR_SUCCESS) return SystemError(status);
    return RegKey(std::move(impl));
}

Result<RegKey> RegKey::Open(RegRoot root, std::string_view path, uint32_t access) {
    auto impl = std::make_unique<Impl>();
    const std::wstring wpath = Widen(path);
    const LSTATUS status = RegOpenKeyExW(RootKey(root), wpath.c_str(), 0, access | KEY_WOW64_64KEY, &impl->key);
    if (status != ERROR_SUCCESS) return SystemError(status);
    return RegKey(std::move(impl));
}

Result<void> RegKey::SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    if (!IsOpen()) return SystemError(ERROR_INVALID_HANDLE);
    const std::wstring wname = Widen(name);
    const LSTATUS status = RegSetValueExW(impl_->key, wname.c_str(), 0, type, data.data(),
                                          static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) return SystemError(status);
    return {};
}

Result<void> RegKey::Flush() {
    if (!IsOpen()) return SystemError(ERROR_INVALID_HANDLE);
    const LSTATUS status = RegFlushKey(impl_->key);
    if (status != ERROR_SUCCESS) return SystemError(status);
    return {};
}

Result<void> RegKey::SetString(std::string_view name, std::string_view text, uint32_t type) {
    // RegSetValueExW would store the whole text; its readers would see it
    // cut at the first zero.
    if (text.find('\0') != std::string_view::npos) return SystemError(ERROR_INVALID_PARAMETER);
    return SetValue(name, type, EncodeRegString(text));
}

Result<RegValue> RegKey::QueryValue(std::string_view name) const {
    if (!IsOpen()) return SystemError(ERROR_INVALID_HANDLE);
    const std::wstring wname = Widen(name);
    RegValue value;
    DWORD size = 0;
    DWORD type = REG_NONE;
    // With no buffer, this call only reports the size in bytes; a missing value fails here and
    // skips the loop.
    LSTATUS status = RegQueryValueExW(impl_->key, wname.c_str(), nullptr, &type, nullptr, &size);
    // The value may grow between the two calls: ask again until it fits.
    for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
        value.data.resize(size);
        status = RegQueryValueExW(impl_->key, wname.c_str(), nullptr, &type, value.data.empty() ? nullptr : value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            // Trims a value that shrank since its size was asked: 10 bytes expected and 6 read
            // leaves 6.
            value.data.resize(size);
            value.type = type;
            return value;
        }
        // Attempts 0 to 8 make nine reads at most; a value still growing then ends in
        // ERROR_MORE_DATA.
        if (attempt == 8) break;
    }
    return SystemError(status);
}

Result<void> RegKey::DeleteValue(std::string_view name) {
    if (!IsOpen()) return SystemError(ERROR_INVALID_HANDLE);
    const std::wstring wname = Widen(name);
    const LSTATUS status = RegDeleteValueW(impl_->key, wname.c_str());
    if (status != ERROR_SUCCESS) return SystemError(status);
    return {};
}

Result<void> DeleteKeyTree(RegRoot root, std::string_view path) {
    const std::wstring wpath = Widen(path);
    HKEY key = nullptr;
    // RegDeleteTreeW needs these rights on the handle to list and remove subkeys and values.
    LSTATUS status = RegOpenKeyExW(RootKey(root), wpath.c_str(), 0,
                                   DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                                   &key);
    // A key that is already gone counts as deleted, so a repeated call succeeds.
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return SystemError(status);
    status = RegDeleteTreeW(key, nullptr);
    // Closed before the status is checked, so a failed delete doesn't leak the handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return SystemError(status);
    // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyExW.
    status = RegDeleteKeyExW(RootKey(root), wpath.c_str(), KEY_WOW64_64KEY, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return SystemError(status);
    return {};
}

}  // namespace lumora::platform
