#pragma once
// Opening a file or folder to everyone, as a careless parent folder or a
// standard user's own files would be.

#include <filesystem>

namespace lumora::testing {

// Lets every account change `path`: on Windows a protected DACL giving
// Everyone full control (inherited below a folder); on the host mode 0777.
// False when the system refused.
bool LetEveryoneChange(const std::filesystem::path& path);

// Sets the Unix permission bits of `path` (on the host its mode; under Wine
// the mode of the file Wine keeps it in, from which Wine makes up the
// descriptor it reports), and with `nobody` gives it to the user "nobody".
// False when that cannot be done (Windows itself).
bool SetUnixMode(const std::filesystem::path& path, unsigned mode, bool nobody = false);

}  // namespace lumora::testing
