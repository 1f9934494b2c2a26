// The host's stand-in for the Windows registry, kept in files below
// SandboxRoot()/registry:
//
//   registry/HKEY_LOCAL_MACHINE/software/microsoft/.../lumora/.values
//
// Each key is a folder named after the key in lower case (so that names
// match ignoring letter case, as the registry's do; ASCII letters only), with
// "%", "/" and a leading "." escaped as %25, %2F and %2E, so that a key's own
// files, which start with ".", never meet a subkey. ".values" holds the
// key's values, with their names as first written, types and stored bytes:
//
//   "LUMREG1\0", then per value: u32 name length, name (UTF-8),
//   u32 type, u32 data length, data          (numbers little-endian)
//
// A write takes the key's ".lock" (flock), writes ".values.new", syncs it
// and renames it over ".values", so that readers, which take no lock, see
// either the old or the new set, and concurrent writers lose nothing.
//
// Rights: the stand-in treats a key folder's mode bits as the key's access
// list and checks them itself, without the superuser's exemption: a key
// without the owner's (group's, others') "w" bit refuses set-value and
// create-subkey access, one without "r" refuses query-value access. Creating
// a missing key needs "w" on its parent. There is one view of the registry.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/oserror.h"
#include "platform/registry.h"
#include "platform/sandbox.h"

namespace lumora::platform {

struct RegKey::Impl {
    std::filesystem::path folder;
    uint32_t access = 0;
};

namespace {

namespace fs = std::filesystem;

// The messages Windows gives for the same conditions.
constexpr const char* kNotFound = "The system cannot find the file specified.";
constexpr const char* kAccessDenied = "Access is denied.";
constexpr const char* kInvalidParameter = "The parameter is incorrect.";
constexpr const char* kCorrupt = "The configuration registry database is corrupt.";
constexpr const char* kKeyDeleted = "Illegal operation attempted on a registry key that has been marked for deletion.";
constexpr const char* kInvalidHandle = "The handle is invalid.";

constexpr char kMagic[8] = {'L', 'U', 'M', 'R', 'E', 'G', '1', '\0'};

std::unexpected<Error> Failure(const char* message) { return std::unexpected(Error(message)); }

std::unexpected<Error> Errno(int err) {
    if (err == EACCES || err == EPERM) return Failure(kAccessDenied);
    return SystemFailure(static_cast<SystemCode>(err));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string FolderName(std::string_view keyName) {
    std::string out;
    for (size_t i = 0; i < keyName.size(); ++i) {
        const char c = keyName[i];
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '.' && i == 0)
            out += "%2E";
        else
            out += Lower(c);
    }
    return out;
}

fs::path HiveFolder(RegRoot root) {
    return SandboxRoot() / "registry" / (root == RegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER");
}

// The key path's elements; a trailing backslash is allowed, other empty
// elements are not.
Result<std::vector<std::string>> Elements(std::string_view path) {
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::vector<std::string> out;
    if (path.empty()) return out;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        std::string_view elem = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (elem.empty()) return Failure(kInvalidParameter);
        out.push_back(FolderName(elem));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool InGroup(gid_t gid) {
    if (gid == getegid()) return true;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

// Whether the key folder's mode bits grant `want` (4 read, 2 write) to this
// process, the superuser included.
bool Permits(const struct stat& st, unsigned want) {
    unsigned shift = 0;
    if (st.st_uid == geteuid())
        shift = 6;
    else if (InGroup(st.st_gid))
        shift = 3;
    return ((static_cast<unsigned>(st.st_mode) >> shift) & want) == want;
}

// Checks an existing key folder against an access mask.
Result<void> CheckAccess(const fs::path& folder, uint32_t access) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Failure(kNotFound) : Errno(errno);
    if (!S_ISDIR(st.st_mode)) return Failure(kCorrupt);
    if ((access & kKeyQueryValue) && !Permits(st, 4)) return Failure(kAccessDenied);
    if ((access & (kKeySetValue | kKeyCreateSubKey)) && !Permits(st, 2)) return Failure(kAccessDenied);
    return {};
}

struct StoredValue {
    std::string name;
    RegValue value;
};

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool GetU32(std::string_view& in, uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

Result<std::string> ReadWhole(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return Errno(errno);
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return Errno(err);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

Result<std::vector<StoredValue>> LoadValues(const fs::path& folder) {
    auto read = ReadWhole(folder / ".values");
    if (!read) return std::unexpected(std::move(read).error());
    std::vector<StoredValue> values;
    if (read->empty()) return values;
    std::string_view in(*read);
    if (in.size() < sizeof kMagic || in.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
        return Failure(kCorrupt);
    in.remove_prefix(sizeof kMagic);
    while (!in.empty()) {
        StoredValue v;
        uint32_t nameLen = 0, dataLen = 0;
        if (!GetU32(in, nameLen) || in.size() < nameLen) return Failure(kCorrupt);
        v.name = std::string(in.substr(0, nameLen));
        in.remove_prefix(nameLen);
        if (!GetU32(in, v.value.type) || !GetU32(in, dataLen) || in.size() < dataLen) return Failure(kCorrupt);
        v.value.data.assign(in.begin(), in.begin() + dataLen);
        in.remove_prefix(dataLen);
        values.push_back(std::move(v));
    }
    return values;
}

Result<void> WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Errno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Replaces the key's value file with `values`, atomically; the caller holds
// the key's lock.
Result<void> StoreValues(const fs::path& folder, const std::vector<StoredValue>& values) {
    std::string bytes(kMagic, sizeof kMagic);
    for (const auto& v : values) {
        PutU32(bytes, static_cast<uint32_t>(v.name.size()));
        bytes += v.name;
        PutU32(bytes, v.value.type);
        PutU32(bytes, static_cast<uint32_t>(v.value.data.size()));
        bytes.append(v.value.data.begin(), v.value.data.end());
    }
    const fs::path temp = folder / ".values.new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Errno(errno);
    auto written = WriteAll(fd, bytes);
    if (written && fsync(fd) != 0) written = Errno(errno);
    if (close(fd) != 0 && written) written = Errno(errno);
    if (!written) {
        unlink(temp.c_str());
        return written;
    }
    if (rename(temp.c_str(), (folder / ".values").c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return Errno(err);
    }
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

// The key's lock, held for the life of the object.
class KeyLock {
public:
    static Result<KeyLock> Take(const fs::path& folder) {
        const int fd = open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return errno == ENOENT ? Failure(kKeyDeleted) : Errno(errno);
        while (flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return Errno(err);
        }
        return KeyLock(fd);
    }
    KeyLock(KeyLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    KeyLock& operator=(KeyLock&&) = delete;
    ~KeyLock() {
        if (fd_ >= 0) close(fd_);  // releases the lock
    }

private:
    explicit KeyLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace

RegKey::RegKey() = default;
RegKey::RegKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegKey::RegKey(RegKey&& other) noexcept = default;
RegKey& RegKey::operator=(RegKey&& other) noexcept = default;
RegKey::~RegKey() = default;

bool RegKey::IsOpen() const { return impl_ != nullptr; }
void RegKey::Close() { impl_.reset(); }

Result<RegKey> RegKey::Create(RegRoot root, std::string_view path, uint32_t access) {
    const auto elements = TRY(Elements(path));
    fs::path folder = HiveFolder(root);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Errno(ec.value());
    for (const auto& elem : elements) {
        const fs::path child = folder / elem;
        struct stat st {};
        if (stat(child.c_str(), &st) != 0) {
            if (errno != ENOENT) return Errno(errno);
            TRY(CheckAccess(folder, kKeyCreateSubKey));
            if (mkdir(child.c_str(), 0777) != 0 && errno != EEXIST) return Errno(errno);
        } else if (!S_ISDIR(st.st_mode)) {
            return Failure(kCorrupt);
        }
        folder = child;
    }
    TRY(CheckAccess(folder, access));
    return RegKey(std::make_unique<Impl>(Impl{folder, access}));
}

Result<RegKey> RegKey::Open(RegRoot root, std::string_view path, uint32_t access) {
    const auto elements = TRY(Elements(path));
    fs::path folder = HiveFolder(root);
    for (const auto& elem : elements) folder /= elem;
    TRY(CheckAccess(folder, access));
    return RegKey(std::make_unique<Impl>(Impl{folder, access}));
}

// Every change is flushed as it is made.
Result<void> RegKey::Flush() {
    if (!IsOpen()) return Errno(EBADF);
    return {};
}

Result<void> RegKey::SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    if (!impl_) return Failure(kInvalidHandle);
    if (!(impl_->access & kKeySetValue)) return Failure(kAccessDenied);
    KeyLock lock = TRY(KeyLock::Take(impl_->folder));
    auto values = TRY(LoadValues(impl_->folder));
    RegValue value{type, std::vector<uint8_t>(data.begin(), data.end())};
    bool replaced = false;
    for (auto& v : values) {
        if (EqualFold(v.name, name)) {
            v.value = std::move(value);
            replaced = true;
            break;
        }
    }
    if (!replaced) values.push_back({std::string(name), std::move(value)});
    return StoreValues(impl_->folder, values);
}

Result<void> RegKey::SetString(std::string_view name, std::string_view text, uint32_t type) {
    if (text.find('\0') != std::string_view::npos) return Failure(kInvalidParameter);
    return SetValue(name, type, EncodeRegString(text));
}

Result<RegValue> RegKey::QueryValue(std::string_view name) const {
    if (!impl_) return Failure(kInvalidHandle);
    if (!(impl_->access & kKeyQueryValue)) return Failure(kAccessDenied);
    struct stat st {};
    if (stat(impl_->folder.c_str(), &st) != 0) return Failure(kKeyDeleted);
    auto values = TRY(LoadValues(impl_->folder));
    for (auto& v : values)
        if (EqualFold(v.name, name)) return std::move(v.value);
    return Failure(kNotFound);
}

Result<void> RegKey::DeleteValue(std::string_view name) {
    if (!impl_) return Failure(kInvalidHandle);
    if (!(impl_->access & kKeySetValue)) return Failure(kAccessDenied);
    KeyLock lock = TRY(KeyLock::Take(impl_->folder));
    auto values = TRY(LoadValues(impl_->folder));
    for (auto v = values.begin(); v != values.end(); ++v) {
        if (EqualFold(v->name, name)) {
            values.erase(v);
            return StoreValues(impl_->folder, values);
        }
    }
    return Failure(kNotFound);
}

Result<void> DeleteKeyTree(RegRoot root, std::string_view path) {
    const auto elements = TRY(Elements(path));
    if (elements.empty()) return Failure(kAccessDenied);  // a hive itself
    fs::path folder = HiveFolder(root);
    for (const auto& elem : elements) folder /= elem;
    if (auto checked = CheckAccess(folder, kKeySetValue); !checked) {
        if (checked.error().Message() == kNotFound) return {};
        return checked;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return Errno(ec.value());
    return {};
}

}  // namespace lumora::platform
