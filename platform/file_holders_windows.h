#pragma once
// The reading of the Restart Manager's list of the processes that hold a
// file (Windows build only), apart from the session, so that a list that
// changes while it is read can be put to it.

#include <windows.h>
#include <restartmanager.h>

#include <functional>
#include <string>

namespace lumora::platform {

// RmGetList on a session whose file is registered: the arguments after the
// session handle.
using HolderList = std::function<DWORD(UINT* needed, UINT* count, RM_PROCESS_INFO* info, DWORD* reasons)>;

// The names of the programs that `list` gives, each once, joined by ", ";
// "" when it fails. A list that grew between the size query and the read
// (ERROR_MORE_DATA) is read again, at its new size.
std::string ReadHolderNames(const HolderList& list);

}  // namespace lumora::platform
