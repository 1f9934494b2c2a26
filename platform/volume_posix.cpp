// The host's stand-in: the file system that holds the sandbox's folder.
#include <sys/statvfs.h>

#include <cerrno>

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

}  // namespace lumora::platform
