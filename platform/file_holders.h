#pragma once
// Which program holds a file open, as far as the system can tell (the
// Restart Manager on Windows). One implementation per OS:
// file_holders_windows.cpp, file_holders_posix.cpp.

#include <string>
#include <string_view>

namespace lumora::platform {

// The names of the programs that have the file (an engine name) open, as
// the system shows them to users, joined by ", "; "" when none is known or
// the system cannot say.
std::string ProgramsHolding(std::string_view file);

}  // namespace lumora::platform
