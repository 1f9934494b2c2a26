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

inline constexpr std::string_view kReservedPrefix = ".lumora-";
inline constexpr std::string_view kInstallRecordName = ".lumora-install.json";
inline constexpr int kInstallRecordFormat = 1;

// True for a file or folder name (one path element, no separator) that the
// installer reserves for itself: it begins with kReservedPrefix, ignoring
// letter case as Windows does.
bool IsReservedName(std::string_view name);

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

}  // namespace lumora
