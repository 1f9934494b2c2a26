#pragma once
// Lexical path handling with Windows rules, the same in both builds: the
// engine names files as Windows does ("D:\Apps\Lumora\Lumora.exe"), and the
// platform layer maps such names to the host's file system where needed.
// Separators are "\" and "/"; a path may start with a volume name: a drive
// ("C:") or a UNC share ("\\server\share").

#include <string>
#include <string_view>

namespace lumora::winpath {

// The length of the leading volume name ("C:", "\\server\share"), or 0.
size_t VolumeNameLength(std::string_view path);

// The shortest equivalent path: "/" becomes "\", repeated separators
// collapse, "." elements vanish, ".." removes the element before it (and
// vanishes at a root), a trailing separator goes except after a root.
// The empty path cleans to ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with "\" and cleans the result.
std::string Join(std::string_view a, std::string_view b);

// The path without its last element, cleaned ("D:\Apps\Lumora" gives
// "D:\Apps", "D:\Lumora" gives "D:\", "Lumora" gives ".").
std::string Dir(std::string_view path);

// The last element ("D:\Apps\Lumora.exe" gives "Lumora.exe").
std::string Base(std::string_view path);

// True for a path with a drive and a root ("C:\x") or a UNC share.
bool IsAbsolute(std::string_view path);

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Why Windows cannot hold `element` (one element of a path, no separator
// taken apart) as the name of a file or folder, or nullptr when it can: an
// empty name, "." or "..", a control character, one of < > : " / \ | ? *,
// a trailing dot or blank, or a device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$, in any case, with or without an extension).
const char* ElementProblem(std::string_view element);

}  // namespace lumora::winpath
