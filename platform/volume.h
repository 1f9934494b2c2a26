#pragma once
// The volume that holds a folder: its kind and its space. One implementation per OS:
// volume_windows.cpp, volume_posix.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// The volume's name for messages: the drive ("C:") or the share
// ("\\server\share") an engine name starts with; "" for a relative name.
std::string VolumeOf(std::string_view name);

// What kind of volume the folder `name` lies on, asked of the nearest
// folder on its path that exists (a volume mounted in a folder counts).
enum class VolumeKind {
    Local,          // a local volume that keeps rights (NTFS, ReFS; on the host any other)
    Network,        // a network share or a drive mapped to one
    WithoutRights,  // a local volume that keeps no rights (FAT, exFAT)
    Unknown,        // the system cannot tell (no such drive, say)
};
VolumeKind QueryVolume(std::string_view name);

// The bytes this process may still write on the volume that holds `name`
// (an engine name); a folder that does not exist yet is judged by its
// nearest existing parent.
Result<uint64_t> FreeSpace(std::string_view name);

// The same for a folder that exists (per OS).
Result<uint64_t> FreeSpaceOfFolder(const std::string& folder);

}  // namespace lumora::platform
