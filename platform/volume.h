#pragma once
// The space on the volume that holds a folder. One implementation per OS:
// volume_windows.cpp, volume_posix.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// The volume's name for messages: the drive ("C:") or the share
// ("\\server\share") an engine name starts with; "" for a relative name.
std::string VolumeOf(std::string_view name);

// The bytes this process may still write on the volume that holds `name`
// (an engine name); a folder that does not exist yet is judged by its
// nearest existing parent.
Result<uint64_t> FreeSpace(std::string_view name);

// The same for a folder that exists (per OS).
Result<uint64_t> FreeSpaceOfFolder(const std::string& folder);

}  // namespace lumora::platform
