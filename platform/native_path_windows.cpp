// NativePath and EngineName for Windows, where the engine's names are the
// file system's. A file of their own: the programs name files by wide
// strings and never call them, and a program that does not link this object
// takes in no std::filesystem.
#include "platform/env.h"
#include "platform/wintext.h"

namespace lumora::platform {

std::filesystem::path NativePath(std::string_view name) {
    return std::filesystem::path(Widen(name));
}

std::string EngineName(const std::filesystem::path& path) {
    return Narrow(path.native());
}

}  // namespace lumora::platform
