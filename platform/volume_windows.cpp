#include <windows.h>

#include "platform/oserror.h"
#include "platform/volume.h"
#include "platform/wintext.h"

namespace lumora::platform {

Result<uint64_t> FreeSpaceOfFolder(const std::string& folder) {
    // GetDiskFreeSpaceEx wants a folder name that ends in a separator.
    std::wstring wide = Widen(folder);
    if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr))
        return std::unexpected(SystemError("query the free space of", folder, LastSystemCode()));
    return uint64_t(available.QuadPart);
}

}  // namespace lumora::platform
