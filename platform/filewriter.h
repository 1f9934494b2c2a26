#pragma once
// Writing new files and folders. Names are the engine's (Windows-style)
// names; see platform/env.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// Creates a folder and every missing parent. Folders it makes get the
// permission bits 0755 (rwxr-xr-x) where the system has them; a folder that
// is already there is fine, a file in the way is an error.
Result<void> CreateFolders(std::string_view name);

// A file opened for reading and writing, created if missing and truncated
// to zero length if present, with the permission bits 0666 (rw-rw-rw-) where
// the system has them. The handle is closed on every way out; a file that
// was not written in full is removed with Discard.
class FileWriter {
public:
    static Result<FileWriter> Create(std::string_view name);

    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes the file, keeping it

    // Writes all of `bytes` at the end of what was written so far.
    Result<void> Write(std::span<const std::byte> bytes);
    // Closes the file; a failure means the data may not have been kept.
    Result<void> Close();
    // Closes the file if it is open and deletes it; best effort.
    void Discard();

private:
    explicit FileWriter(std::string name, std::intptr_t handle) : name_(std::move(name)), handle_(handle) {}
    void CloseQuietly();

    std::string name_;
    std::intptr_t handle_ = -1;  // -1: closed
};

}  // namespace lumora::platform
