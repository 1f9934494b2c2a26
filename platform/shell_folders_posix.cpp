/*
 * Finds the Desktop under USERPROFILE or a default profile, making its folders before returning
 * the path.
 */
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/shell_folders.h"

namespace lumora::platform {

Result<std::string> DesktopFolder() {
    const std::string desktop = winpath::Join(GetEnv("USERPROFILE").value_or("C:\\Users\\user"), "Desktop");
    TRY(MakeFolders(desktop));
    return desktop;
}

}  // namespace lumora::platform
