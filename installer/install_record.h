#pragma once
// The install record: what one install put into the install folder, kept in
// that folder under a reserved name so that the uninstaller removes exactly
// that and nothing else. The file format is described in install_record.md.
//
// Reserved names: every name the installer itself makes inside the install
// folder (the record, its temporary file, a file being staged, a replaced
// file moved aside) begins with kReservedPrefix. Such names are the
// product's own, and the next install removes leftovers of them first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumora {

namespace platform {
class Folder;
}

inline constexpr std::string_view kReservedPrefix = ".lumora-";
inline constexpr std::string_view kInstallRecordName = ".lumora-install.json";
inline constexpr int kInstallRecordFormat = 1;

// True for a file or folder name (one path element, no separator) that the
// installer reserves for itself: it begins with kReservedPrefix, ignoring
// letter case as Windows does.
bool IsReservedName(std::string_view name);

// The reserved names of an install in progress, beside the file they stand
// for (`name` is one path element): a file being unpacked before it is
// checked and renamed into place, and a replaced file moved aside until the
// install commits. Only an interrupted install leaves them behind.
inline constexpr std::string_view kStagingPrefix = ".lumora-new.";
inline constexpr std::string_view kAsidePrefix = ".lumora-old.";
std::string StagingName(std::string_view name);
std::string AsideName(std::string_view name);
// True for a staging or moved-aside name, ignoring letter case.
bool IsLeftoverName(std::string_view name);

// One file the install wrote.
struct InstalledFile {
    std::string Path;   // relative to the install folder, "/" between elements
    uint64_t Size = 0;
    uint32_t Crc32 = 0;
};

struct InstallRecord {
    std::string Product;           // the product key, "Lumora"
    std::string Version;           // the display version installed
    std::string InstallLocation;   // the install folder, as the install used it
    std::vector<InstalledFile> Files;
    // Folders the install created, relative to the install folder, parents
    // before their children; "." is the install folder itself.
    std::vector<std::string> Folders;
    std::string Shortcut;          // the shortcut file it made, "" for none
    bool AutoStart = false;        // whether it wrote the auto-start value
};

// The record's file content: UTF-8 JSON, one line, ending in a newline.
std::string SerializeInstallRecord(const InstallRecord& record);

// Reads a record's file content. Fails, naming what is wrong, on anything
// that is not a record of a known format: the uninstaller then changes
// nothing. Paths that are absolute, climb out with "..", hold a drive
// prefix or a backslash, or name a reserved file are refused.
Result<InstallRecord> ParseInstallRecord(std::string_view text);

// The record in an install folder, read without following links. Fails
// when there is none or it is not a valid record.
Result<InstallRecord> ReadInstallRecord(const platform::Folder& installFolder);

// Writes the record atomically: into its staging name, then renamed over
// the record that is there, so that a reader sees the old record or the new
// one, never a part.
Result<void> WriteInstallRecord(const platform::Folder& installFolder, const InstallRecord& record);
// The same for a record's file content as it is (to put an earlier record
// back byte for byte).
Result<void> WriteInstallRecordText(const platform::Folder& installFolder, std::string_view text);

}  // namespace lumora
