// Small-file input and output with Win32 calls on UTF-16 names.
#include <windows.h>

#include <climits>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "platform/env.h"
#include "platform/fileio.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

std::unexpected<Error> Failure(std::string_view op, std::string_view name, DWORD code) {
    return std::unexpected(Error(Sprintf("%s %s: %s", op, name, SystemMessage(code))));
}

// Owns a kernel handle. Both INVALID_HANDLE_VALUE and null count as no handle, since Win32 calls
// use either one to report failure.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Closes now and reports CloseHandle's own failure (0 or an error code).
    DWORD Close() {
        const HANDLE h = h_;
        // Marked as gone before the close so that the destructor cannot close it a second time.
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) ? 0 : GetLastError();
    }

private:
    HANDLE h_;
};

// Owns a search handle, which has to be released with FindClose and not CloseHandle; that is why
// Handle cannot serve here.
class Find {
public:
    explicit Find(HANDLE h) : h_(h) {}
    ~Find() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    Find(const Find&) = delete;
    Find& operator=(const Find&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// 0 when `path` is a folder or was made one, else the error code.
DWORD MakeFolderChain(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
    const std::filesystem::path parent = path.parent_path();
    // The recursion stops below the root, since a drive root cannot be created. For "C:\a\b" the
    // parent "C:\a" is handled first, and its own parent "C:\" is left alone.
    if (!parent.empty() && parent != path && parent != path.root_path()) {
        if (const DWORD err = MakeFolderChain(parent)) return err;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
    // Read before the next call can overwrite it. If a folder is there by now, someone else made
    // it in between and that is success.
    const DWORD err = GetLastError();
    const DWORD now = GetFileAttributesW(path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    return err;
}

std::chrono::sys_time<std::chrono::nanoseconds> FromFileTime(const FILETIME& ft) {
    using std::chrono::nanoseconds;
    constexpr long long kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns units since 1601
    // FILETIME holds a 64-bit count of 100 ns ticks in two halves.
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    long long ns = 0;
    // Moves the count to the 1970 epoch and scales it to nanoseconds. 116444736010000000 ticks are
    // 10,000,000 past the epoch, giving 1,000,000,000 ns, one second. A zero FILETIME lies too far
    // back for 64 bits and becomes LLONG_MIN.
    if (ticks > static_cast<unsigned long long>(LLONG_MAX) ||
        __builtin_mul_overflow(static_cast<long long>(ticks) - kUnixEpoch, 100LL, &ns))
        ns = static_cast<long long>(ticks) < kUnixEpoch ? LLONG_MIN : LLONG_MAX;
    return std::chrono::sys_time<nanoseconds>(nanoseconds(ns));
}

}  // namespace

// The mode has no use here: folders are made with null security attributes and so get the default,
// inherited permissions.
Result<void> MakeFolders(std::string_view name, unsigned) {
    std::filesystem::path target = NativePath(name).lexically_normal();
    if (!target.has_filename() && target.has_parent_path() && target != target.root_path())
        target = target.parent_path();  // "a\b\" is "a\b"
    if (target.empty()) return {};
    if (const DWORD err = MakeFolderChain(target)) return Failure("mkdir", name, err);
    return {};
}

Result<std::string> ReadWholeFile(std::string_view name) {
    // Sharing everything lets the file be read while another program has it open for writing, and
    // lets others rename or delete it meanwhile. Without FILE_FLAG_BACKUP_SEMANTICS a folder
    // cannot be opened, so it fails at this step.
    Handle file(CreateFileW(NativePath(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failure("open", name, GetLastError());
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return Failure("read", name, GetLastError());
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        content.append(buffer, n);
    }
    return content;
}

Result<void> WriteWholeFile(std::string_view name, std::string_view bytes, unsigned) {
    // OPEN_ALWAYS keeps an existing file and its attributes; CREATE_ALWAYS would refuse a hidden
    // or system file unless given the same attributes.
    Handle file(CreateFileW(NativePath(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failure("open", name, GetLastError());
    // The position is still 0 after opening, so this cuts the old content. It has to come before
    // the first write.
    if (!SetEndOfFile(file.get())) return Failure("truncate", name, GetLastError());
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes pieces of 1, 1 and 0.5 GiB.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) return Failure("write", name, GetLastError());
        bytes.remove_prefix(n);
    }
    if (const DWORD err = file.Close()) return Failure("close", name, err);
    return {};
}

Result<void> AppendOnce(std::string_view name, std::string_view bytes, unsigned) {
    // Append-only access: every write goes to the end of the file as it is
    // at that moment, whoever else appends.
    Handle file(CreateFileW(NativePath(name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failure("open", name, GetLastError());
    // Bytes that do not fit one call's 32-bit length are refused, because splitting them would let
    // another writer's bytes in between. The file may already have been created by then.
    if (bytes.size() > MAXDWORD) return Failure("write", name, ERROR_INVALID_PARAMETER);
    DWORD n = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
        return Failure("write", name, GetLastError());
    // A short write is reported and not continued, for the same reason.
    if (n != bytes.size()) return Failure("write", name, ERROR_WRITE_FAULT);
    if (const DWORD err = file.Close()) return Failure("close", name, err);
    return {};
}

FolderListing ListFolder(std::string_view name) {
    FolderListing listing;
    std::wstring pattern = NativePath(name).native();
    // Without this check an empty name has no last character to test below.
    if (pattern.empty()) {
        listing.Failure = Failure("open", name, ERROR_PATH_NOT_FOUND).error();
        return listing;
    }
    // "C:\logs" becomes "C:\logs\*". After a bare "C:" no separator is added, because "C:*" lists
    // the drive's current folder while "C:\*" would list its root.
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    Find find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // No match in a folder that does exist means it is empty, as a drive root without "." and
        // ".." can be; that gives an empty listing without a Failure. err is saved first because
        // the attribute query may change the last error.
        if (err != ERROR_FILE_NOT_FOUND || GetFileAttributesW(NativePath(name).c_str()) == INVALID_FILE_ATTRIBUTES)
            listing.Failure = Failure("open", name, err).error();
        return listing;
    }
    // The opening call already delivered the first entry, so the loop handles data before asking
    // for the next one. A continue still goes through FindNextFileW.
    do {
        const std::wstring_view entryName = data.cFileName;
        if (entryName == L"." || entryName == L"..") continue;
        // With a high half of 1 and a low half of 5 the size is 4,294,967,301.
        const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        listing.Entries.push_back({Narrow(entryName), FromFileTime(data.ftLastWriteTime), size});
    } while (FindNextFileW(find.get(), &data));
    // FindNextFileW also returns false at the normal end, with ERROR_NO_MORE_FILES; other codes
    // mean the listing was cut short.
    if (const DWORD err = GetLastError(); err != ERROR_NO_MORE_FILES) listing.Failure = Failure("readdir", name, err).error();
    return listing;
}

}  // namespace lumora::platform
