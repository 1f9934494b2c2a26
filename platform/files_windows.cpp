/*
 * Queries, renames, deletes and resolves paths with Win32 calls on widened names. Failures come
 * back as the system's message for the error code, without the operation or path. Deleting is the
 * one recursive job: it works depth first, carries on past failures and passes a single error slot
 * down through all levels, so the caller learns of the first failure. The other operations make
 * their system calls directly and keep no state between calls.
 */
#include <windows.h>

#include <string>

#include "base/winpath.h"
#include "platform/files.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

std::unexpected<Error> SystemError(DWORD code) { return std::unexpected(Error(SystemMessage(code))); }

class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Windows uses the first code when the last part of a path is absent and the second when a folder
// on the way is.
bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Deletes `path` and, for a folder that is not a link or junction, its
// content, going on past failures; the first failure lands in `firstError`.
// Read-only files and folders lose that attribute first.
void RemoveTree(const std::wstring& path, DWORD& firstError) {
    auto note = [&](DWORD code) {
        if (!firstError) firstError = code;
    };
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // A path that is already gone is what the caller wanted, so it is not noted as a failure.
        if (const DWORD code = GetLastError(); !IsMissing(code)) note(code);
        return;
    }
    const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
    // A link or junction is not entered, as that would delete its target's content; only the link
    // itself is removed below.
    if (folder && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data;
        // find lives only in this block, so the search is closed before RemoveDirectoryW; an open
        // search would keep the folder in use.
        FindHandle find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, 0));
        if (find.get() == INVALID_HANDLE_VALUE) {
            if (const DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) note(code);
        } else {
            do {
                const std::wstring_view name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                RemoveTree(path + L"\\" + data.cFileName, firstError);
            } while (FindNextFileW(find.get(), &data));
            if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) note(code);
        }
    }
    // Windows refuses to delete read-only items. A failure here is not noted, since the removal
    // below then fails and reports it.
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) {
        if (const DWORD code = GetLastError(); !IsMissing(code)) note(code);
    }
}

}  // namespace

PathState QueryPath(std::string_view name) {
    if (GetFileAttributesW(Widen(name).c_str()) != INVALID_FILE_ATTRIBUTES) return PathState::Exists;
    if (IsMissing(GetLastError())) return PathState::Missing;
    return PathState::Unknown;
}

// The zero flags also leave out MOVEFILE_COPY_ALLOWED, so moving a file to another volume fails
// instead of turning into a copy.
Result<void> RenameNoReplace(std::string_view from, std::string_view to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move.
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0)) return SystemError(GetLastError());
    return {};
}

Result<void> RemoveAll(std::string_view name) {
    std::wstring path = Widen(name);
    // Trailing separators go, but one after the volume stays: "C:\a\" becomes "C:\a", while "C:\"
    // keeps its three characters and does not turn into "C:", the drive's current folder.
    const size_t volume = winpath::VolumeNameLength(name);
    while (path.size() > volume + 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    DWORD firstError = 0;
    RemoveTree(path, firstError);
    if (firstError) return SystemError(firstError);
    return {};
}

Result<std::string> FullPath(std::string_view name) {
    const std::wstring wname = Widen(name);
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = GetFullPathNameW(wname.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return SystemError(GetLastError());
        // On success n excludes the null; when the buffer is too small it is the size needed, null
        // included. A 300-character result gives 301 first, then 300 in a buffer of 301.
        if (n < buffer.size()) {
            buffer.resize(n);
            return winpath::Clean(Narrow(buffer));
        }
        // The current folder may change between calls and need more room again, hence several
        // attempts with a limit.
        buffer.resize(n);
    }
    return SystemError(ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace lumora::platform
