#include "platform/volume.h"

#include "base/winpath.h"
#include "platform/fs.h"

namespace lumora::platform {

std::string VolumeOf(std::string_view name) { return std::string(name.substr(0, winpath::VolumeNameLength(name))); }

Result<uint64_t> FreeSpace(std::string_view name) {
    std::string folder = winpath::Clean(name);
    while (QueryPath(folder) == PathState::Missing && winpath::Dir(folder) != folder) folder = winpath::Dir(folder);
    return FreeSpaceOfFolder(folder);
}

}  // namespace lumora::platform
