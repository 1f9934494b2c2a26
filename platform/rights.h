#pragma once
// Who may change what the install makes. The installer runs elevated, and
// the uninstaller it leaves is later started elevated by administrators: a
// program folder that standard users may write to would let them replace
// it, so what the install makes gets the rights of Program Files.

#include <optional>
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

// What accounts other than the trusted ones (administrators, SYSTEM,
// TrustedInstaller and the account this program runs as; on the host root
// and this program's user) may do to one file or folder, by its own rights.
struct OthersMay {
    bool Own = false;            // such an account owns it, and so may change its rights at will
    bool AddEntries = false;     // add files or folders to it, or write to it
    bool RemoveEntries = false;  // delete or rename what it holds, whoever's that is
    bool RemoveIt = false;       // delete or rename it itself
    bool ChangeRights = false;   // change its rights or its owner
};

// A folder to install into must let others do none of these.
bool OthersMayChangeFolder(const OthersMay& may);
// A folder above it, and the one it is made in, may let others add entries
// (as a drive's root does), but not move or delete what it holds, nor
// itself, nor change its rights: any of those would let them put a folder
// of their own in the place of the one below.
bool OthersMayReplaceBelow(const OthersMay& may);

// The host's rule over a mode: who owns the entry, its permission bits
// (with the sticky bit, only an entry's owner may remove it from the
// folder) and this program's user. Pure, for both builds' tests.
OthersMay OthersMayByMode(unsigned owner, unsigned mode, unsigned self);

// What others may do to `name` itself, read from the system and never
// following a link there; nothing when it cannot be read (or nothing is
// there).
std::optional<OthersMay> ReadOthersMay(std::string_view name);

// True when `name` is a folder the install may call its own: owned by a
// trusted account (on Windows Administrators, SYSTEM, TrustedInstaller or
// this program's account; on the host root or this program's user), with
// rights nobody else may change it by, and on Windows a protected DACL
// (nothing inherited from above). Never follows a link: a link is not.
bool IsOwnFolder(std::string_view name);

// True when accounts other than the trusted ones may change `name` itself
// in any of the ways above. A link at `name` is judged itself, never
// followed. False when it cannot be told.
bool OthersMayChange(std::string_view name);

// What `name`'s rights are, for tests and the log: on Windows its DACL as
// SDDL, on the host its mode in octal ("" when it cannot be read).
std::string RightsText(std::string_view name);

}  // namespace lumora::platform
