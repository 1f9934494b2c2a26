#pragma once
// Opening a file or folder to everyone, as a careless parent folder or a
// standard user's own files would be.

#include <filesystem>

namespace lumora::testing {

// Lets every account change `path`: on Windows a protected DACL giving
// Everyone full control (inherited below a folder); on the host mode 0777.
// False when the system refused.
bool LetEveryoneChange(const std::filesystem::path& path);

}  // namespace lumora::testing
