#pragma once
// Rights::Program as a security descriptor to make files and folders with
// (Windows build only; for the platform's own *_windows.cpp files).

#include <windows.h>

namespace lumora::platform {

// Self-relative, made once and kept for the life of the process; nullptr
// when the system cannot make it (then nothing should be made).
PSECURITY_DESCRIPTOR ProgramSecurity(bool folder);

}  // namespace lumora::platform
