#include <filesystem>
#include <system_error>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/shell_folders.h"

namespace lumora::platform {

Result<std::string> DesktopFolder() {
    const std::string desktop = winpath::Join(GetEnv("USERPROFILE").value_or("C:\\Users\\user"), "Desktop");
    std::error_code ec;
    std::filesystem::create_directories(NativePath(desktop), ec);
    if (ec) return SystemFailure(static_cast<SystemCode>(ec.value()));
    return desktop;
}

}  // namespace lumora::platform
