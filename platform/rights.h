#pragma once
// Who may change what the install makes. The installer runs elevated, and
// the uninstaller it leaves is later started elevated by administrators: a
// program folder that standard users may write to would let them replace
// it, so what the install makes gets the rights of Program Files.

#include <string>
#include <string_view>

namespace lumora::platform {

// The rights given to a file or folder when it is made (platform/fs.h).
enum class Rights {
    Inherited,  // what the folder it is made in passes on
    // A program folder's: administrators and SYSTEM full control, users read
    // and run, nothing inherited from above; what is made in such a folder
    // later inherits the same. On the host: the mode 0755 (files 0644)
    // whatever the umask.
    Program,
};

// The Windows form of Rights::Program, as SDDL: a protected DACL; a
// folder's entries are inherited by what is made in it.
inline constexpr std::string_view kProgramFolderSddl =
    "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
inline constexpr std::string_view kProgramFileSddl = "D:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

// True when accounts other than administrators, SYSTEM, TrustedInstaller
// and this program's own may add, delete or re-permission entries of the
// folder (or change the file) `name` itself, or when another account owns
// it; on the host, when its owner is neither root nor this program's user,
// or its group or others may write to it. A link at `name` is judged
// itself, never followed. False when it cannot be told.
bool OthersMayChange(std::string_view name);

// What `name`'s rights are, for tests and the log: on Windows its DACL as
// SDDL, on the host its mode in octal ("" when it cannot be read).
std::string RightsText(std::string_view name);

}  // namespace lumora::platform
