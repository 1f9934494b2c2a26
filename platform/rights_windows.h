#pragma once
// Rights::Program as a security descriptor to make files and folders with
// (Windows build only; for the platform's own *_windows.cpp files).

#include <windows.h>

#include <functional>

#include "platform/rights.h"

namespace lumora::platform {

// Self-relative, made once and kept for the life of the process; nullptr
// when the system cannot make it (then nothing should be made).
PSECURITY_DESCRIPTOR ProgramSecurity(bool folder);

// The Windows rule over a security descriptor: what accounts `trusted`
// does not accept may do by its owner and its DACL. Pure, for tests over
// descriptors made by hand.
OthersMay OthersMayBySecurity(PSECURITY_DESCRIPTOR security, const std::function<bool(PSID)>& trusted);

// Administrators, SYSTEM, TrustedInstaller and this program's account.
bool IsTrustedAccount(PSID sid);

}  // namespace lumora::platform
