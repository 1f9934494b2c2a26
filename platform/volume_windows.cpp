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

VolumeKind QueryVolume(std::string_view name) {
    // The volume's root as the system has it, for a name that need not
    // exist yet (a volume mounted in a folder has its own).
    const std::wstring wide = Widen(name);
    std::wstring root(wide.size() + 2, L'\0');
    if (!GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size()))) return VolumeKind::Unknown;
    root.resize(wcslen(root.c_str()));
    switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOTE:
            return VolumeKind::Network;
        case DRIVE_UNKNOWN:
        case DRIVE_NO_ROOT_DIR:
            return VolumeKind::Unknown;
        default:
            break;
    }
    DWORD flags = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return VolumeKind::Unknown;
    return (flags & FILE_PERSISTENT_ACLS) ? VolumeKind::Local : VolumeKind::WithoutRights;
}

}  // namespace lumora::platform
