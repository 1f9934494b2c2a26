#pragma once
// How the installer's programs end.

#include <string_view>

namespace lumora::shell {

// Writes one line to standard error: the local date and time
// ("2026/01/27 11:22:12"), a blank and the text.
void ReportFailure(std::string_view text);

// Ends the process at once with `status`, after flushing its streams. A call
// may still be running on a task of its own (an install, when the window
// closed meanwhile); ending does not wait for it, and tearing down static
// objects under it would be unsafe.
[[noreturn]] void EndProcess(int status);

}  // namespace lumora::shell
