#pragma once
// Registry keys and typed values, in the 64-bit view.
//
// On Windows these are the system's own keys. On the host build a file-backed
// stand-in below platform::SandboxRoot()/registry plays the registry with the
// same contract: key and value names match ignoring letter case, values keep
// their type and bytes (strings as UTF-16LE with their terminating zero), and
// a key opened without a right refuses the operations that need it. Errors
// carry the system's message text.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumora::platform {

enum class RegRoot {
    LocalMachine,  // HKEY_LOCAL_MACHINE
    CurrentUser,   // HKEY_CURRENT_USER
};

// Value types, numbered as the registry numbers them.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Access rights of a key handle, numbered as the registry numbers them.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;

struct RegValue {
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

// An open registry key; closed when the object goes (or by Close).
class RegKey {
public:
    // Creates the key (with any missing parent keys), or opens it when it
    // exists: non-volatile, default security, no class.
    static Result<RegKey> Create(RegRoot root, std::string_view path, uint32_t access);
    // Opens an existing key.
    static Result<RegKey> Open(RegRoot root, std::string_view path, uint32_t access);

    RegKey();  // not open
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    bool IsOpen() const;
    void Close();

    // Sets a value to the given type and stored bytes, taken as they are;
    // an existing value of that name is replaced.
    Result<void> SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data);
    // A value of type REG_SZ or REG_EXPAND_SZ from UTF-8 text. A text that
    // holds a zero character fails with the system's "invalid parameter"
    // message: the registry's string form ends at the first zero, so the
    // value would not read back as written.
    Result<void> SetString(std::string_view name, std::string_view text, uint32_t type = kRegSz);
    // A REG_DWORD.
    Result<void> SetDword(std::string_view name, uint32_t number);

    // Waits until the key's values are on the disk (RegFlushKey).
    Result<void> Flush();

    // A value's type and bytes; an error when it is missing.
    Result<RegValue> QueryValue(std::string_view name) const;

    // Deletes a value (needs the set-value right); an error when it is
    // missing.
    Result<void> DeleteValue(std::string_view name);

    struct Impl;  // the OS's handle

private:
    explicit RegKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Deletes a key with all its subkeys and values (for uninstalling and for
// tests); a missing key is no error.
Result<void> DeleteKeyTree(RegRoot root, std::string_view path);

// The stored form of a string value: UTF-16LE with a terminating zero.
std::vector<uint8_t> EncodeRegString(std::string_view utf8);
// The text of stored string bytes up to the first zero character (a
// trailing odd byte is ignored), as UTF-8.
std::string DecodeRegString(std::span<const uint8_t> data);
// The stored form of a REG_DWORD: four bytes, little-endian.
std::vector<uint8_t> EncodeRegDword(uint32_t number);

}  // namespace lumora::platform
