// The host's stand-in: the file system that holds the sandbox's folder.
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/volume.h"

namespace lumora::platform {

Result<uint64_t> FreeSpaceOfFolder(const std::string& folder) {
    struct statvfs volume {};
    if (statvfs(NativePath(folder).c_str(), &volume) != 0)
        return std::unexpected(SystemError("query the free space of", folder, LastSystemCode()));
    return uint64_t(volume.f_bavail) * uint64_t(volume.f_frsize);
}

VolumeKind QueryVolume(std::string_view name) {
    // The magic numbers of statfs(2).
    constexpr long kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kAfs = 0x5346414F,
                   kCoda = 0x73757245, kNcp = 0x564C, kCeph = 0x00C36400;
    constexpr long kMsdos = 0x4D44, kExfat = 0x2011BAB0;
    std::string at = winpath::Clean(name);
    for (;;) {
        struct statfs st {};
        if (::statfs(NativePath(at).c_str(), &st) == 0) {
            switch (static_cast<long>(st.f_type)) {
                case kNfs: case kSmb: case kCifs: case kSmb2: case kAfs: case kCoda: case kNcp: case kCeph:
                    return VolumeKind::Network;
                case kMsdos: case kExfat:
                    return VolumeKind::WithoutRights;
                default:
                    return VolumeKind::Local;
            }
        }
        if (errno != ENOENT && errno != ENOTDIR) return VolumeKind::Unknown;
        const std::string up = winpath::Dir(at);
        if (up == at) return VolumeKind::Unknown;
        at = up;
    }
}

}  // namespace lumora::platform
