/*
 * Creates folders and writes files through the wide-character Win32 calls, with NativePath
 * supplying the paths and SystemMessage the reason in each error. Create opens or makes the file,
 * cuts an old one to zero length and hands the handle to a FileWriter, which Write, Close, Discard
 * and the destructor then share. The handle is kept as an integer, with -1 for closed, and each
 * closing path resets it so that it is closed once.
 */
#include <windows.h>

#include <filesystem>
#include <vector>

#include "base/format.h"
#include "platform/env.h"
#include "platform/filewriter.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

// The header stores an integer so that it need not include windows.h. INVALID_HANDLE_VALUE is -1
// as well, so the closed mark cannot collide with an open file's handle.
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Error FolderError(const std::filesystem::path& path, DWORD code) {
    return Errorf("failed to create folder %s: %s", EngineName(path), SystemMessage(code));
}

}  // namespace

Result<void> CreateFolders(std::string_view name) {
    std::filesystem::path path = NativePath(name);
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();

    // Walk up to the nearest folder that exists, then create downwards.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = path;;) {
        const DWORD attributes = GetFileAttributesW(p.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(FolderError(p, ERROR_DIRECTORY));
            break;
        }
        const DWORD code = GetLastError();
        // Windows reports a missing last element and a missing folder above it with different
        // codes; both mean the walk must go one level up.
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            return std::unexpected(FolderError(p, code));
        missing.push_back(p);
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p) break;
        p = std::move(parent);
    }
    // Backwards, because the walk collected the deepest folder first and CreateDirectoryW makes
    // one level at a time.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (CreateDirectoryW(it->c_str(), nullptr)) continue;
        // Read before the attribute query, which may replace the last error.
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(it->c_str());
        // Made meanwhile by someone else: as good as made here.
        if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        return std::unexpected(FolderError(*it, code));
    }
    return {};
}

Result<FileWriter> FileWriter::Create(std::string_view name) {
    const std::filesystem::path path = NativePath(name);
    // Opened or created, then cut to zero length: unlike CREATE_ALWAYS this
    // also truncates a hidden or system file, and keeps its attributes.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Needed on success too: OPEN_ALWAYS sets ERROR_ALREADY_EXISTS when it opened an existing
    // file.
    const DWORD opened = GetLastError();
    if (h == INVALID_HANDLE_VALUE)
        return Fail(Sprintf("failed to create file %s: %s", name, SystemMessage(opened)));
    // Owns the handle from here on, so the failing return below closes it.
    FileWriter file(std::string(name), reinterpret_cast<std::intptr_t>(h));
    // The file pointer of a fresh handle is at 0, so setting the end of file there empties it. A
    // newly made file is empty already and skips this.
    if (opened == ERROR_ALREADY_EXISTS && !SetEndOfFile(h))
        return Fail(Sprintf("failed to create file %s: %s", name, SystemMessage(GetLastError())));
    return file;
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        CloseQuietly();
        name_ = std::move(other.name_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileWriter::~FileWriter() { CloseQuietly(); }

void FileWriter::CloseQuietly() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

Result<void> FileWriter::Write(std::span<const std::byte> bytes) {
    if (handle_ == -1) return Fail(Sprintf("failed to write file %s: the file is closed", name_));
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length; a plain cast of exactly 4 GiB would give 0. With pieces
        // of at most 1 GiB, a 2.5 GiB span takes at least three calls.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), bytes.data(), piece, &written, nullptr))
            return Fail(Sprintf("failed to write file %s: %s", name_, SystemMessage(GetLastError())));
        // No progress would repeat the same piece forever, so it counts as a full disk.
        if (written == 0)
            return Fail(Sprintf("failed to write file %s: %s", name_, SystemMessage(ERROR_DISK_FULL)));
        bytes = bytes.subspan(written);
    }
    return {};
}

Result<void> FileWriter::Close() {
    if (handle_ == -1) return {};
    const BOOL ok = CloseHandle(AsHandle(handle_));
    handle_ = -1;
    if (!ok) return Fail(Sprintf("failed to close file %s: %s", name_, SystemMessage(GetLastError())));
    return {};
}

void FileWriter::Discard() {
    CloseQuietly();
    if (!name_.empty()) DeleteFileW(NativePath(name_).c_str());
}

}  // namespace lumora::platform
